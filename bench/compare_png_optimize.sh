#!/usr/bin/env bash
# Compares kalvisto-cli --png-optimize ("optimal verlustfrei") with optipng on the same PNG
# files: total bytes and wall time, every output checked pixel for pixel against its input by
# ImageMagick (libpng) and by pngcheck. oxipng is not a Debian 12 package; it runs too when it
# is on the PATH.
#
#   bench/compare_png_optimize.sh [PHOTOS_DIR]
#
# Three sets: the camera photos of the test data fitted to 1024 px (written as PNG by
# kalvisto-cli at level 9, the program's default), the valid 8-bit PngSuite images, and generated
# graphics with alpha (ImageMagick). Each tool gets a copy of the set and runs on both cores
# (optipng one file per process, two at a time); the tools alternate in ROUNDS rounds (default
# 2) and the best time of each is shown; OPTIPNG_O5=1 adds optipng -o5 (slow: about 5 times
# -o2). BUILD_DIR (default build) must be configured already.
# Installs optipng with apt-get when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${ROUNDS:-2}
[ -f "$BUILD_DIR/CMakeCache.txt" ] || { echo "configure $BUILD_DIR first" >&2; exit 1; }
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
PHOTOS=${1:-$testdata/photos}

if ! command -v optipng >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq optipng
fi
cmake --build "$BUILD_DIR" --target kalvisto-cli -j2 >/dev/null
cli=$(realpath "$BUILD_DIR/src/cli/kalvisto-cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sets.
mkdir -p "$work/set/photos" "$work/set/pngsuite" "$work/set/graphics"
"$cli" --jobs 2 --no-ssim --format png --max 1024x1024 --metadata strip \
    -o "$work/set/photos" "$PHOTOS" >/dev/null
for f in tests/data/pngsuite/*.png; do
    # 16-bit files are left out: the program works in 8 bits per sample.
    case $(basename "$f") in x*|PngSuite.png|*16.png) ;; *) cp "$f" "$work/set/pngsuite/" ;; esac
done
g=$work/set/graphics
convert -size 800x600 gradient:'#1e3c72-#2a5298' -fill white -draw "roundrectangle 60,60 740,540 30,30" \
    -fill '#ff6600' -draw "circle 400,300 400,420" -depth 8 "$g/banner.png"
convert -size 512x512 xc:none -fill '#0080ffc0' -draw "circle 256,256 256,30" \
    -fill '#ff000080' -draw "rectangle 100,100 300,300" -depth 8 "$g/icon_alpha.png"
convert -size 640x400 xc:white -fill black -draw "line 0,0 639,399" -draw "line 0,399 639,0" \
    -fill '#33aa33' -draw "rectangle 200,100 440,300" -depth 8 "$g/diagram.png"
convert -seed 7 -size 600x400 plasma:fractal -depth 8 "$g/plasma.png" 2>/dev/null ||
    convert -size 600x400 gradient:red-blue -depth 8 "$g/plasma.png"
convert -size 300x300 pattern:checkerboard -colors 4 -depth 8 "$g/checker.png"

# Colour chunks (gAMA, cHRM, sRGB, iCCP) are dropped from the PNG sets: the program does not
# carry them into PNG, and ImageMagick would convert the pixels it compares by them.
python3 - "$work/set/pngsuite" "$g" <<'PY'
import pathlib, sys
for folder in sys.argv[1:]:
    for path in pathlib.Path(folder).glob("*.png"):
        data = path.read_bytes()
        out, at = bytearray(data[:8]), 8
        while at + 12 <= len(data):
            n = int.from_bytes(data[at:at + 4], "big")
            if data[at + 4:at + 8] not in (b"gAMA", b"cHRM", b"sRGB", b"iCCP"):
                out += data[at:at + 12 + n]
            at += 12 + n
        path.write_bytes(bytes(out))
PY

TIMEFORMAT=%R
seconds() { { time "$@" >/dev/null 2>&1; } 2>&1; }
ours() { "$cli" --jobs 2 --no-ssim --format png --png-optimize -o "$2" "$1"; }
maxc() { "$cli" --jobs 2 --no-ssim --format png --max-compression -o "$2" "$1"; }
optipng_run() {
    cp "$1"/*.png "$2"/
    find "$2" -name '*.png' -print0 | xargs -0 -n 1 -P 2 optipng -quiet "-$3"
}
optipng2() { optipng_run "$1" "$2" o2; }
optipng5() { optipng_run "$1" "$2" o5; }
oxipng2() {
    cp "$1"/*.png "$2"/
    oxipng -q -o 2 -t 2 "$2"/*.png
}
tools=(ours maxc optipng2)
[ "${OPTIPNG_O5:-0}" = 1 ] && tools+=(optipng5)
command -v oxipng >/dev/null && tools+=(oxipng2)

bytes() { find "$1" -name '*.png' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
pixels() { convert "$1" -depth 8 rgba:- | md5sum | cut -d' ' -f1; }

printf '%-10s %-10s %12s %9s %s\n' set tool bytes seconds checks
for set in photos pngsuite graphics; do
    in=$work/set/$set
    unset best
    declare -A best=()
    for round in $(seq "$ROUNDS"); do
        for tool in "${tools[@]}"; do
            out=$work/out/$set/$tool
            rm -rf "$out"
            mkdir -p "$out"
            t=$(seconds "$tool" "$in" "$out")
            if [ -z "${best[$tool]:-}" ] || awk "BEGIN { exit !($t < ${best[$tool]}) }"; then
                best[$tool]=$t
            fi
        done
    done
    for tool in "${tools[@]}"; do
        out=$work/out/$set/$tool
        bad=0
        for f in "$in"/*.png; do
            o=$out/$(basename "$f")
            if [ ! -f "$o" ] || [ "$(pixels "$f")" != "$(pixels "$o")" ] ||
                ! pngcheck -q "$o" >/dev/null 2>&1; then
                bad=$((bad + 1))
            fi
        done
        printf '%-10s %-10s %12s %9s %s\n' "$set" "$tool" "$(bytes "$out")" "${best[$tool]}" \
            "$([ $bad -eq 0 ] && echo "all exact, pngcheck ok" || echo "$bad files differ or fail")"
    done
    printf '%-10s %-10s %12s\n' "$set" input "$(bytes "$in")"
done
