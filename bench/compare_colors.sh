#!/usr/bin/env bash
# "Farben reduzieren" against pngquant: the six camera photos fitted to 1024 px and PngSuite's
# truecolour files (colour types 2 and 6, 8 and 16 bits), each reduced to 256 colours by
# kalvisto-cli --colors 256 without and with --dither, and by pngquant with its defaults (256
# colours, dithered). Prints total bytes and mean luma SSIM (alpha over white) per set and tool,
# computed by bench/compare_colors.py, not by the program.
#
#   bench/compare_colors.sh [PHOTOS]
#
# PHOTOS defaults to the test data's photos/ (KV_TESTDATA_DIR of the build). BUILD_DIR (default
# build) must be configured already. pngquant is run when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    echo "configure $BUILD_DIR first (./dev.sh build)" >&2
    exit 1
fi
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
pngsuite=tests/data/pngsuite
PHOTOS=${1:-$testdata/photos}
cmake --build "$BUILD_DIR" --target kalvisto-cli -j2 >/dev/null
cli=$BUILD_DIR/src/cli/kalvisto-cli
[ -x "$cli" ] || cli=$(find "$BUILD_DIR" -name kalvisto-cli -type f -perm -u+x | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sources: truecolour PNGs, written losslessly by the program itself.
mkdir -p "$work/photos/src" "$work/suite/src"
"$cli" --format png --max 1024x1024 --no-ssim -o "$work/photos/src" "$PHOTOS"/*.jpg >/dev/null
for f in "$pngsuite"/*.png; do
    name=$(basename "$f")
    case $name in x* | PngSuite.png) continue ;; esac
    # IHDR: colour type at byte 25; 2 (RGB) and 6 (RGBA) are the truecolour files.
    type=$(od -An -tu1 -j 25 -N 1 "$f" | tr -d ' ')
    [ "$type" = 2 ] || [ "$type" = 6 ] || continue
    cp "$f" "$work/suite/src/"
done

TIMEFORMAT=%R
for set in photos suite; do
    src=$work/$set/src
    echo "== $set: $(find "$src" -name '*.png' | wc -l) files, $(cat "$src"/*.png | wc -c) bytes as truecolour PNG"
    folders=()
    for variant in colors256 colors256-dither; do
        out=$work/$set/$variant
        mkdir -p "$out"
        opts=(--colors 256)
        [ "$variant" = colors256-dither ] && opts+=(--dither)
        t=$({ time "$cli" --format png "${opts[@]}" --no-ssim --jobs 1 -o "$out" "$src"/*.png \
            >/dev/null; } 2>&1)
        echo "kalvisto-cli ${opts[*]}: $t s (one job)"
        folders+=("$out")
    done
    if command -v pngquant >/dev/null; then
        out=$work/$set/pngquant
        mkdir -p "$out"
        t=$({ time for f in "$src"/*.png; do
            # pngquant leaves a file out when it cannot reach its quality; then the source stays.
            pngquant --force --output "$out/$(basename "$f")" 256 "$f" 2>/dev/null ||
                cp "$f" "$out/"
        done; } 2>&1)
        echo "pngquant $(pngquant --version) (256, dithered): $t s"
        folders+=("$out")
    else
        echo "pngquant is not installed: its row is missing"
    fi
    /usr/bin/python3 bench/compare_colors.py "$src" "${folders[@]}"
    echo
done
