#!/usr/bin/env bash
# Compares Kalvisto's palette quantizer (NeuQuant, automatic sampling factor) with pngquant on a
# 1-megapixel photo crop: time and mean squared error of the quantized image against the source.
#
#   bench/compare_quantize.sh [PHOTO.jpg]
#
# PHOTO defaults to Nikon_D3100.jpg of the test data (KV_TESTDATA_DIR of the build); the crop is
# taken from its half-size decode at CROP_LEFT, CROP_TOP (default 1100, 150: the autumn leaf on
# snow, with both smooth gradients and saturated colour), moved inside the image if needed. BUILD_DIR
# (default build) must be configured already (./dev.sh build). Installs pngquant and netpbm with
# apt-get when they are missing; djpeg comes with dev.sh's packages.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    echo "configure $BUILD_DIR first (./dev.sh build)" >&2
    exit 1
fi
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
PHOTO=${1:-$testdata/photos/Nikon_D3100.jpg}
[ -f "$PHOTO" ] || { echo "no photo at $PHOTO" >&2; exit 1; }
CROP_LEFT=${CROP_LEFT:-1100}
CROP_TOP=${CROP_TOP:-150}

missing=()
command -v pngquant >/dev/null || missing+=(pngquant)
command -v pnmtopng >/dev/null || missing+=(netpbm)
command -v djpeg >/dev/null || missing+=(libjpeg-turbo-progs)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

cmake --build "$BUILD_DIR" --target kv_quantize_ppm -j2 >/dev/null
tool=$BUILD_DIR/bench/kv_quantize_ppm

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Half size, then 1000 x 1000 pixels.
djpeg -scale 1/2 -ppm "$PHOTO" >"$work/half.ppm"
read -r w h < <(head -c 64 "$work/half.ppm" | tr -s ' \n' ' ' | cut -d' ' -f2,3)
left=$((CROP_LEFT + 1000 > w ? w - 1000 : CROP_LEFT))
top=$((CROP_TOP + 1000 > h ? h - 1000 : CROP_TOP))
pamcut -left "$left" -top "$top" -width 1000 -height 1000 "$work/half.ppm" >"$work/crop.ppm" \
    2>/dev/null
pnmtopng "$work/crop.ppm" >"$work/crop.png" 2>/dev/null

TIMEFORMAT=%R
seconds() { { time "$@" >/dev/null 2>&1; } 2>&1; }

echo "source: $(basename "$PHOTO"), 1000 x 1000 at ($left, $top) of the ${w} x ${h} half-size decode"
echo "  $(ppmhist -noheader "$work/crop.ppm" | wc -l) distinct colours"
echo
echo "Kalvisto NeuQuant, 256 colours, automatic sampling factor:"
"$tool" "$work/crop.ppm" "$work/kv.ppm"
echo "  process wall time incl. PPM read/write: $(seconds "$tool" "$work/crop.ppm" "$work/kv.ppm") s"

echo
echo "pngquant $(pngquant --version), 256 colours:"
for variant in default nofs; do
    opts=()
    [ "$variant" = nofs ] && opts=(--nofs)
    t=$(seconds pngquant "${opts[@]}" --force --output "$work/pq.png" 256 "$work/crop.png")
    pngtopnm "$work/pq.png" >"$work/pq.ppm" 2>/dev/null
    echo "  $variant ${opts[*]:-(Floyd-Steinberg dithering)}: process wall time incl. PNG read/write $t s, $("$tool" --mse "$work/crop.ppm" "$work/pq.ppm")"
done
