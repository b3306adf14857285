#!/usr/bin/env bash
# Times the batch run of kalvisto-cli against ImageMagick, GraphicsMagick and libvips on the same
# camera photos in one run, and prints each tool's time as a ratio to ours (above 1: ours is
# faster), our peak memory against the largest decoded image, and checks of every output.
#
#   bench/compare_batch.sh [BUILD_DIR] [RUNS]
#
# Two jobs over the photos of KV_PHOTOS (default: photos/ of the test data the build was
# configured with): the JPEG job (fit into 1024 x 1024 with Lanczos3, quality 70, metadata
# stripped) and the PNG job (the same resize, zlib level 9, Paeth row filter). Every time is the
# best of RUNS runs (default 3), each on a fresh output folder; the tools take turns within a
# round, so that a change of the machine's load hits all of them alike.
#
# Builds nothing: expects kalvisto-cli from ./dev.sh build. Installs imagemagick, graphicsmagick,
# libvips-tools, time, libjpeg-turbo-progs and pngcheck with apt-get when they are missing. The
# photos are copied to a scratch folder first; nothing is written next to them.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
RUNS=${2:-3}
CLI="$BUILD_DIR/src/cli/kalvisto-cli"
# The test data folder the build was configured with (KV_TESTDATA_DIR), else ../shared/testdata.
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
PHOTOS=${KV_PHOTOS:-${testdata:-../shared/testdata}/photos}
[ -d "$PHOTOS" ] || { echo "the camera photos are not here: $PHOTOS (set KV_PHOTOS)" >&2; exit 1; }

need=()
[ -x /usr/bin/mogrify ] || need+=(imagemagick)
command -v gm >/dev/null || need+=(graphicsmagick)
command -v vips >/dev/null && command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
[ -x /usr/bin/time ] || need+=(time)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v pngcheck >/dev/null || need+=(pngcheck)
[ -x /usr/bin/python3 ] || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
    echo "Installing: ${need[*]}" >&2
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
        install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
[ -x "$CLI" ] || { echo "missing $CLI: run ./dev.sh build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
shopt -s nullglob
photos=("$PHOTOS"/*.jpg "$PHOTOS"/*.JPG "$PHOTOS"/*.jpeg)
[ ${#photos[@]} -gt 0 ] || { echo "no JPEG photos in $PHOTOS" >&2; exit 1; }
cp "${photos[@]}" "$work/in/"
chmod u+w "$work/in"/*

/usr/bin/python3 bench/compare_batch.py "$work" "$RUNS" "$(realpath "$CLI")"
