#!/usr/bin/python3
"""Bytes at equal SSIM: Kalvisto's JPEG settings against each other and against cjpeg.

Usage: bench/compare_jpeg_size.py [BUILD_DIR] [PHOTO_DIR]

Every camera photo of PHOTO_DIR (default: the shared test data's photos/) is fitted to 1024 x
1024 px once (kalvisto-cli, lanczos3, as PNG); every encoder then gets the same pixels. Each
encoder runs over a ladder of qualities; each output is decoded by Pillow (libjpeg-turbo) and
scored with the luma SSIM of scikit-image (Gaussian weights, sigma 1.5, data range 255 on
Y = 0.299 R + 0.587 G + 0.114 B: the program's own definition). The bytes an encoder needs for
an SSIM level are interpolated on log bytes between the two neighbouring qualities; the table
gives their geometric mean over the photos as a ratio to the first encoder's (`--progressive
--optimize --smoothing 0`). Encoding times are those of kalvisto-cli over all photos at quality
75, one job, best of three, paired runs alternating.

butteraugli is not packaged for Debian 12, so the perceptual column is left out.
Needs python3-pil, python3-skimage and libjpeg-turbo-progs (cjpeg).
"""

import io
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
PHOTOS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "..", "shared", "testdata", "photos")
CLI = os.path.join(BUILD, "src", "cli", "kalvisto-cli")
LEVELS = [0.95, 0.96, 0.97, 0.98, 0.99]
QUALITIES = list(range(20, 96, 5)) + [97]

PROG = ["--smoothing", "0", "--progressive", "--optimize"]
ENCODERS = [
    ("--progressive --optimize --smoothing 0", ("kv", PROG)),
    ("cjpeg -optimize -progressive", ("cjpeg", ["-optimize", "-progressive"])),
    ("the same + --trellis", ("kv", PROG + ["--trellis"])),
    ("the same + --quant-tables tuned", ("kv", PROG + ["--trellis", "--quant-tables", "tuned"])),
]


def luma(img):
    rgb = np.asarray(img.convert("RGB"), dtype=np.float64)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def ssim(ref, data):
    out = luma(Image.open(io.BytesIO(data)))
    return structural_similarity(ref, out, gaussian_weights=True, sigma=1.5,
                                 use_sample_covariance=False, data_range=255)


def encode_all(kind, args, quality, pngs, ppms, work):
    """Bytes of each photo's output at quality."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    result = {}
    if kind == "kv":
        subprocess.run([CLI, "--jobs", "1", "--no-ssim", "--quality", str(quality), *args,
                        "-o", out, *pngs.values()], check=True, stdout=subprocess.DEVNULL)
        for name in pngs:
            result[name] = open(os.path.join(out, name + ".jpg"), "rb").read()
    else:
        for name, ppm in ppms.items():
            result[name] = subprocess.run(["cjpeg", "-quality", str(quality), *args, ppm],
                                          check=True, capture_output=True).stdout
    return result


def bytes_at(curve, level):
    """Log-interpolated bytes at an SSIM level from (ssim, bytes) points; None if out of reach."""
    pts = sorted(curve)
    for (s0, b0), (s1, b1) in zip(pts, pts[1:]):
        if s0 <= level <= s1 and s1 > s0:
            t = (level - s0) / (s1 - s0)
            return math.exp(math.log(b0) + t * (math.log(b1) - math.log(b0)))
    return None


def main():
    work = tempfile.mkdtemp()
    try:
        fitted = os.path.join(work, "fitted")
        os.mkdir(fitted)
        photos = sorted(os.path.join(PHOTOS, f) for f in os.listdir(PHOTOS)
                        if f.lower().endswith(".jpg"))
        subprocess.run([CLI, "--format", "png", "--max", "1024x1024", "--filter", "lanczos3",
                        "--no-ssim", "-o", fitted, *photos], check=True, stdout=subprocess.DEVNULL)
        pngs, ppms, refs = {}, {}, {}
        for f in sorted(os.listdir(fitted)):
            name = f[:-4]
            pngs[name] = os.path.join(fitted, f)
            img = Image.open(pngs[name]).convert("RGB")
            ppms[name] = os.path.join(fitted, name + ".ppm")
            img.save(ppms[name])
            refs[name] = luma(img)

        curves = {}
        for label, (kind, args) in ENCODERS:
            curves[label] = {name: [] for name in pngs}
            for q in QUALITIES:
                for name, data in encode_all(kind, args, q, pngs, ppms, work).items():
                    curves[label][name].append((ssim(refs[name], data), len(data)))

        base = ENCODERS[0][0]
        print("| encoder | " + " | ".join(f"SSIM {l}" for l in LEVELS) + " |")
        print("|---|" + "---|" * len(LEVELS))
        for label, _ in ENCODERS:
            cells = []
            for level in LEVELS:
                logs = []
                for name in pngs:
                    b = bytes_at(curves[label][name], level)
                    r = bytes_at(curves[base][name], level)
                    if b and r:
                        logs.append(math.log(b / r))
                cells.append(f"{math.exp(sum(logs) / len(logs)):.3f} ({len(logs)})" if logs else "–")
            print(f"| {label} | " + " | ".join(cells) + " |")

        # Encoding time of the whole run (PNG decode included), paired.
        timed = [("default (--quality 75)", []), ("--progressive --optimize --smoothing 0", PROG),
                 ("preset (trellis, tuned tables)", PROG + ["--trellis", "--quant-tables", "tuned"])]
        best = {label: float("inf") for label, _ in timed}
        for _ in range(3):
            for label, args in timed:
                out = os.path.join(work, "timed")
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                t0 = time.perf_counter()
                subprocess.run([CLI, "--jobs", "1", "--no-ssim", "--quality", "75", *args,
                                "-o", out, *pngs.values()], check=True, stdout=subprocess.DEVNULL)
                best[label] = min(best[label], time.perf_counter() - t0)
        print()
        for label, _ in timed:
            print(f"{label}: {best[label] * 1000:.0f} ms for {len(pngs)} photos "
                  f"({best[label] / best[timed[0][0]]:.2f} x the default)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
