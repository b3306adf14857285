#!/usr/bin/env bash
# Makes the mixed folder of the thumbnail benchmark: from the camera photos, 200 files in equal
# parts camera JPEG, HEIC (heif-enc, with a 320-pixel thumbnail item as phones write it), AVIF
# (avifenc), WebP (cwebp) and TIFF (gm convert, LZW), copies of the few encoded ones.
#
#   bench/make_mixed_photos.sh OUT_DIR [PHOTOS_DIR]
#   KV_THUMB_DIR=OUT_DIR build/bench/kv_thumbnail_bench --benchmark_filter=Mixed
#
# Needs heif-enc (libheif-examples), avifenc (libavif-bin), cwebp (webp) and gm (graphicsmagick).
set -euo pipefail
OUT=${1:?OUT_DIR}
PHOTOS=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/testdata/photos}
mkdir -p "$OUT"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photos=("$PHOTOS"/*.jpg)
n=0
for p in "${photos[@]}"; do
    b=$(basename "$p" .jpg)
    cp "$p" "$work/$b.jpg"
    heif-enc -q 50 -t 320 -o "$work/$b.heic" "$p" >/dev/null
    avifenc -s 10 --min 20 --max 30 "$p" "$work/$b.avif" >/dev/null
    cwebp -quiet -q 75 "$p" -o "$work/$b.webp"
    gm convert "$p" -compress LZW "$work/$b.tif"
done
# 40 files of each kind.
for ext in jpg heic avif webp tif; do
    for ((i = 0; i < 40; i++)); do
        p=${photos[i % ${#photos[@]}]}
        b=$(basename "$p" .jpg)
        cp "$work/$b.$ext" "$OUT/$i-$b.$ext"
        n=$((n + 1))
    done
done
echo "$n files in $OUT"
