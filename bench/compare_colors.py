"""Total bytes and mean luma SSIM of palette PNGs against their truecolour sources.

Usage: compare_colors.py SOURCES OUTPUTS...

SOURCES and every OUTPUTS folder hold PNG files of the same names. Pixels with alpha are blended
over white before luma (Y = 0.299 R + 0.587 G + 0.114 B) is taken, as the program's score does;
SSIM is scikit-image's structural_similarity with Gaussian weights, sigma 1.5 and data range 255.
Prints one line per OUTPUTS folder: files, total bytes, mean SSIM, lowest SSIM.
"""

import os
import sys

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity


def luma_over_white(path):
    rgba = np.asarray(Image.open(path).convert("RGBA"), dtype=np.float64)
    a = rgba[..., 3:4] / 255.0
    rgb = rgba[..., :3] * a + 255.0 * (1.0 - a)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def ssim(ref, res):
    if min(ref.shape) < 11:  # smaller than the Gaussian window: not scored
        return None
    return structural_similarity(ref, res, gaussian_weights=True, sigma=1.5,
                                 use_sample_covariance=False, data_range=255)


def main():
    sources = sys.argv[1]
    names = sorted(n for n in os.listdir(sources) if n.endswith(".png"))
    refs = {n: luma_over_white(os.path.join(sources, n)) for n in names}
    for folder in sys.argv[2:]:
        total = 0
        scores = []
        for n in names:
            path = os.path.join(folder, n)
            total += os.path.getsize(path)
            score = ssim(refs[n], luma_over_white(path))
            if score is not None:
                scores.append(score)
        print(f"{os.path.basename(folder.rstrip('/')):<22} {len(names):3d} files "
              f"{total:10d} bytes  mean SSIM {np.mean(scores):.4f} ({len(scores)} scored, "
              f"sides below 11 px are not)  lowest {min(scores):.4f}")


if __name__ == "__main__":
    main()
