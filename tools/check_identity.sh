#!/usr/bin/env bash
# The 64-bit and the 32-bit kalvisto-cli must write the same bytes: both optimize the valid
# PngSuite images, BMP and GIF copies of some of them (made with ImageMagick when it is there)
# and, when they are there, the camera photos and TIFF files made from two of them with libtiff's
# tools, with the JPEG (the default and "Kleinste Datei", the trellis encoder), PNG (zlib,
# "maximal komprimieren", "optimal verlustfrei" and "Farben reduzieren" with dithering), WebP
# (lossy and lossless) and AVIF jobs, and every output is compared. Lossless WebP is the one
# exception: libwebp's lossless encoder picks its transforms from floating-point cost estimates,
# which Debian's 32-bit libwebp (built for i686, x87 arithmetic) rounds differently, so its
# outputs are compared by their decoded pixels (dwebp) and its rows without the sizes.
#
#   tools/check_identity.sh BUILD64 BUILD32 [PHOTOS]
# PHOTOS defaults to $KV_TESTDATA_DIR/photos, else ../shared/testdata/photos beside the checkout.
set -euo pipefail
build64=${1:?64-bit build folder}
build32=${2:?32-bit build folder}
photos=${3:-${KV_TESTDATA_DIR:-$(dirname "$0")/../../shared/testdata}/photos}
pngsuite=$(dirname "$0")/../tests/data/pngsuite
cli64=$build64/src/cli/kalvisto-cli
cli32=$build32/src/cli/kalvisto-cli
emulator=(qemu-i386 -L /)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PngSuite: every valid image (the x* files are corrupt on purpose); the photos: all of them.
mkdir -p "$work/pngsuite"
for f in "$pngsuite"/*.png; do
    case $(basename "$f") in x*|PngSuite.png) ;; *) cp "$f" "$work/pngsuite/" ;; esac
done
inputs=("$work/pngsuite")
# BMP (palette, RLE, 24-bit, 32-bit with alpha) and GIF (with transparency, interlaced) copies.
magick=$(command -v /usr/bin/convert convert | head -n 1 || true)
if [ -n "$magick" ]; then
    mkdir -p "$work/bmpgif"
    for f in basn0g04 basn2c08 basn3p04 basn6a08 basi3p08 tbrn2c08 s09n3p02; do
        "$magick" "$pngsuite/$f.png" "$work/bmpgif/$f-v5.bmp"
        "$magick" "$pngsuite/$f.png" "BMP3:$work/bmpgif/$f-v3.bmp"
        "$magick" "$pngsuite/$f.png" -type Palette -compress RLE "BMP3:$work/bmpgif/$f-rle.bmp"
        "$magick" "$pngsuite/$f.png" "$work/bmpgif/$f.gif"
        "$magick" "$pngsuite/$f.png" -interlace GIF "$work/bmpgif/$f-interlaced.gif"
    done
    inputs+=("$work/bmpgif")
else
    echo "left out: the BMP and GIF inputs (ImageMagick's convert is not installed)"
fi
if [ -d "$photos" ]; then
    inputs+=("$photos")
else
    echo "left out: the camera photos (no folder $photos; KV_TESTDATA_DIR names another)"
fi

# TIFF: two photos at a quarter of their size in the forms the reader takes (LZW with the
# predictor, Deflate tiles, JPEG, planar PackBits, 8-bit grey, a 256-colour palette).
if [ -d "$photos" ] && command -v ppm2tiff >/dev/null && command -v djpeg >/dev/null; then
    mkdir -p "$work/tiff"
    for f in $(find "$photos" -name '*.jpg' | sort | head -n 2); do
        b=$work/tiff/$(basename "$f" .jpg)
        djpeg -scale 1/4 -pnm "$f" > "$b.ppm"
        ppm2tiff -c lzw:2 -r 16 "$b.ppm" "$b-lzw.tif"
        tiffcp -c zip -t -w 256 -l 256 "$b-lzw.tif" "$b-zip-tiles.tif"
        tiffcp -c jpeg:90 -r 16 "$b-lzw.tif" "$b-jpeg.tif"
        tiffcp -p separate -c packbits "$b-lzw.tif" "$b-planar.tif"
        tiff2bw "$b-lzw.tif" "$b-grey.tif"
        tiffmedian "$b-lzw.tif" "$b-palette.tif"
        rm "$b.ppm"
    done
    inputs+=("$work/tiff")
else
    missing=()
    [ -d "$photos" ] || missing+=("the camera photos")
    command -v ppm2tiff >/dev/null || missing+=("ppm2tiff (libtiff-tools)")
    command -v djpeg >/dev/null || missing+=("djpeg (libjpeg-turbo-progs)")
    echo "left out: the TIFF inputs (missing: $(IFS=,; echo "${missing[*]}" | sed 's/,/, /g'))"
fi

status=0
# same_output FILE64 FILE32: byte-identical, or with compare=pixels the same decoded pixels.
same_output() {
    if [ "${compare:-bytes}" = pixels ]; then
        cmp -s <(dwebp -quiet -pam "$1" -o -) <(dwebp -quiet -pam "$2" -o -)
    else
        cmp -s "$1" "$2"
    fi
}
# rows FILE: the printed rows; with compare=pixels without the output sizes, the percentages and
# the space saved.
rows() {
    if [ "${compare:-bytes}" = pixels ]; then
        awk -F '\t' -v OFS='\t' '{ $3 = ""; $4 = "" } $1 == "eingespart" { $2 = "" } 1' "$1"
    else
        cat "$1"
    fi
}
run_job() {
    local name=$1; shift
    mkdir -p "$work/$name/64" "$work/$name/32"
    "$cli64" --jobs 2 -o "$work/$name/64" "$@" "${inputs[@]}" > "$work/$name/64.txt" || true
    "${emulator[@]}" "$cli32" --jobs 2 -o "$work/$name/32" "$@" "${inputs[@]}" > "$work/$name/32.txt" || true
    local count=0 differ=0
    for f in "$work/$name/64"/*; do
        count=$((count + 1))
        if ! same_output "$f" "$work/$name/32/$(basename "$f")"; then
            echo "differs: $name/$(basename "$f")"
            differ=$((differ + 1))
        fi
    done
    local count32
    count32=$(find "$work/$name/32" -type f | wc -l)
    if [ "$count" -ne "$count32" ]; then
        echo "$name: 64-bit wrote $count files, 32-bit $count32"
        differ=$((differ + 1))
    fi
    if ! cmp -s <(rows "$work/$name/64.txt") <(rows "$work/$name/32.txt"); then
        echo "$name: the printed rows differ"
        diff <(rows "$work/$name/64.txt") <(rows "$work/$name/32.txt") | head -20
        differ=$((differ + 1))
    fi
    echo "$name: $count outputs compared, $differ differences"
    [ "$differ" -eq 0 ] || status=1
}

run_job jpeg --format jpeg --filter lanczos3 --max 1024x1024 --quality 70
run_job jpeg-smallest --preset "Kleinste Datei" --filter lanczos3 --max 1024x1024 --quality 70
run_job png --format png --filter lanczos3 --max 1024x1024 --compression 9
run_job png-max --format png --filter lanczos3 --max 1024x1024 --max-compression
run_job png-optimize --format png --filter lanczos3 --max 1024x1024 --png-optimize
run_job png-colors --format png --filter lanczos3 --max 1024x1024 --colors 256 --dither
# libwebp's lossy encoder and libaom code the same bytes on both word sizes (libaom from two
# threads up, which the AVIF writer always asks for); a faster AVIF speed keeps the emulated run
# short.
run_job webp --format webp --filter lanczos3 --max 1024x1024 --quality 75
compare=pixels run_job webp-lossless --format webp --lossless --filter lanczos3 --max 1024x1024
run_job avif --format avif --filter lanczos3 --max 1024x1024 --quality 60 --speed 8
exit $status
