#!/usr/bin/env bash
# The Windows kalvisto-cli (64-bit, run under Wine) must write the same bytes as the Linux one:
# both optimize the valid PngSuite images, BMP copies of some of them (made with ImageMagick when
# it is there) and, when they are there, the camera photos, with the JPEG job, the PNG job and the
# PNG job with the strongest compression; every output and the printed rows are compared. The
# formats that the Windows build leaves out (GIF, TIFF, WebP, HEIF, AVIF) are not among the inputs.
#
#   tools/check_identity_windows.sh BUILD_LINUX BUILD_WIN64 [PHOTOS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_linux=${1:?Linux build folder}
build_win=$(cd "${2:?64-bit Windows build folder}" && pwd)
photos=${3:-$root/../shared/testdata/photos}
pngsuite=$root/tests/data/pngsuite
cli_linux=$build_linux/src/cli/kalvisto-cli
cli_win=(tools/wine_run.sh "$build_win/wineprefix" "$build_win/src/cli/kalvisto-cli.exe")
cd "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"; tools/wine_run.sh "$build_win/wineprefix" --stop' EXIT

mkdir -p "$work/pngsuite"
for f in "$pngsuite"/*.png; do
    case $(basename "$f") in x*|PngSuite.png) ;; *) cp "$f" "$work/pngsuite/" ;; esac
done
inputs=("$work/pngsuite")
magick=$(command -v /usr/bin/convert convert | head -n 1 || true)
if [ -n "$magick" ]; then
    mkdir -p "$work/bmp"
    for f in basn0g04 basn2c08 basn3p04 basn6a08 basi3p08 tbrn2c08 s09n3p02; do
        "$magick" "$pngsuite/$f.png" "$work/bmp/$f-v5.bmp"
        "$magick" "$pngsuite/$f.png" "BMP3:$work/bmp/$f-v3.bmp"
        "$magick" "$pngsuite/$f.png" -type Palette -compress RLE "BMP3:$work/bmp/$f-rle.bmp"
    done
    inputs+=("$work/bmp")
else
    echo "ImageMagick's convert is not here: no BMP inputs"
fi
if [ -d "$photos" ]; then
    # A copy, so that Wine sees it under its Z: drive whatever the link structure.
    cp -r "$photos" "$work/photos"
    inputs+=("$work/photos")
else
    echo "the camera photos are not here ($photos): PngSuite only"
fi

status=0
run_job() {
    local name=$1
    shift
    mkdir -p "$work/$name/linux" "$work/$name/win"
    LC_ALL=C.UTF-8 "$cli_linux" --jobs 2 -o "$work/$name/linux" "$@" "${inputs[@]}" \
        >"$work/$name/linux.txt" || true
    # The Windows program ends its lines with CR LF; Wine's locale (English) groups thousands
    # with ",", the C locale does not group: the rows are compared without that.
    LC_ALL=C.UTF-8 "${cli_win[@]}" --jobs 2 -o "$work/$name/win" "$@" "${inputs[@]}" |
        tr -d '\r' | sed -E 's/([0-9]),([0-9]{3})/\1\2/g' >"$work/$name/win.txt" || true
    local count=0 differ=0
    for f in "$work/$name/linux"/*; do
        count=$((count + 1))
        if ! cmp -s "$f" "$work/$name/win/$(basename "$f")"; then
            echo "differs: $name/$(basename "$f")"
            differ=$((differ + 1))
        fi
    done
    local count_win
    count_win=$(find "$work/$name/win" -type f | wc -l)
    if [ "$count" -ne "$count_win" ]; then
        echo "$name: Linux wrote $count files, Windows $count_win"
        differ=$((differ + 1))
    fi
    if ! cmp -s "$work/$name/linux.txt" "$work/$name/win.txt"; then
        echo "$name: the printed rows differ"
        diff "$work/$name/linux.txt" "$work/$name/win.txt" | head -20 || true
        differ=$((differ + 1))
    fi
    echo "$name: $count outputs compared, $differ differences"
    [ "$count" -gt 0 ] || status=1
    [ "$differ" -eq 0 ] || status=1
}

run_job jpeg --format jpeg --filter lanczos3 --max 1024x1024 --quality 70
run_job png --format png --filter lanczos3 --max 1024x1024 --compression 9
run_job png-max --format png --filter lanczos3 --max 1024x1024 --max-compression
run_job png-optimize --format png --filter lanczos3 --max 1024x1024 --png-optimize
run_job png-colors --format png --filter lanczos3 --max 1024x1024 --colors 256 --dither
exit $status
