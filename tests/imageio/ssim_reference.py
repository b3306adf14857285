"""Reference similarity scores for ssim_check_test.cpp, computed without our code.

Usage: ssim_reference.py FOLDER NAME...

For each NAME reads FOLDER/NAME.ref.ppm and FOLDER/NAME.res.ppm (binary P6, 8 bits) and prints
one line "NAME SSIM MS-SSIM":
- SSIM is scikit-image's structural_similarity on the luma planes (Y = 0.299 R + 0.587 G
  + 0.114 B in double precision), with the settings of Wang et al. 2004: Gaussian weights,
  sigma 1.5, population covariance, data range 255;
- MS-SSIM follows Wang, Simoncelli and Bovik 2003, written here with numpy and scipy.ndimage:
  five scales with the exponents 0.0448, 0.2856, 0.3001, 0.2363, 0.1333, contrast-structure at
  the finer scales and SSIM at the coarsest, 2 x 2 block means between scales (an odd edge
  repeated). Kalvisto's rules for small images: a scale is used only while both its sides are
  at least 11 pixels, the exponents of fewer scales are scaled to add up to 1, and a negative
  mean counts as 0.
"""

import re
import sys

import numpy as np
from scipy import ndimage
from skimage.metrics import structural_similarity

C1 = (0.01 * 255) ** 2
C2 = (0.03 * 255) ** 2
EXPONENTS = [0.0448, 0.2856, 0.3001, 0.2363, 0.1333]


def read_ppm(path):
    data = open(path, "rb").read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(data, np.uint8, w * h * 3, m.end()).reshape(h, w, 3)


def luma(rgb):
    rgb = rgb.astype(np.float64)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def mean_maps(x, y):
    """Means over the valid area of the SSIM map and of the contrast-structure map."""

    def blur(im):
        return ndimage.gaussian_filter(im, sigma=1.5, truncate=3.5, mode="reflect")

    mx, my = blur(x), blur(y)
    vx = blur(x * x) - mx * mx
    vy = blur(y * y) - my * my
    vxy = blur(x * y) - mx * my
    cs = (2 * vxy + C2) / (vx + vy + C2)
    lum = (2 * mx * my + C1) / (mx * mx + my * my + C1)
    valid = (slice(5, -5), slice(5, -5))
    return (lum * cs)[valid].mean(), cs[valid].mean()


def halve(im):
    h, w = im.shape
    im = np.pad(im, ((0, h % 2), (0, w % 2)), mode="edge")
    return im.reshape(im.shape[0] // 2, 2, im.shape[1] // 2, 2).mean(axis=(1, 3))


def ms_ssim(x, y):
    sizes = [x.shape]
    while len(sizes) < 5:
        h, w = sizes[-1]
        nxt = ((h + 1) // 2, (w + 1) // 2)
        if min(nxt) < 11:
            break
        sizes.append(nxt)
    n = len(sizes)
    exps = EXPONENTS[:n]
    if n < 5:
        exps = [e / sum(exps) for e in exps]
    score = 1.0
    for s in range(n):
        if s > 0:
            x, y = halve(x), halve(y)
        ssim, cs = mean_maps(x, y)
        score *= max(ssim if s == n - 1 else cs, 0.0) ** exps[s]
    return score


def main():
    folder = sys.argv[1]
    for name in sys.argv[2:]:
        x = luma(read_ppm(f"{folder}/{name}.ref.ppm"))
        y = luma(read_ppm(f"{folder}/{name}.res.ppm"))
        ssim = structural_similarity(x, y, gaussian_weights=True, sigma=1.5,
                                     use_sample_covariance=False, data_range=255)
        # The hand-written maps must agree with scikit-image before MS-SSIM builds on them.
        own, _ = mean_maps(x, y)
        if abs(own - ssim) > 1e-9:
            sys.exit(f"{name}: own SSIM {own} differs from scikit-image's {ssim}")
        print(f"{name} {ssim:.12f} {ms_ssim(x, y):.12f}")


if __name__ == "__main__":
    main()
