#!/usr/bin/env bash
# Drives kalvisto-cli as a user or a script would.
#   cli_test.sh PNGSUITE CLI [EMULATOR...]
set -uo pipefail
pngsuite=$1
shift
cli=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
expect_status() {
    local want=$1 got=$2 what=$3
    [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want"
}

# --help is German and succeeds.
out=$("${cli[@]}" --help)
expect_status 0 $? "--help"
grep -q "Ausgabeformat" <<<"$out" || fail "--help is not the German help"

# Usage errors: exit 2 and a message on stderr.
printf 'a file' > "$work/afile"
for args in "" "-o $work" "-o $work/afile $pngsuite" "--quality 101 -o $work x" \
            "--filter sharp -o $work x" "--max 10 -o $work x" "-o $work $work/nothing.jpg" \
            "--bogus -o $work x" "--format gif -o $work x" "--lossless -o $work x" \
            "--format png --lossless -o $work x" "--format webp --speed 3 -o $work x" \
            "--format avif --speed 11 -o $work x" "--metadata all -o $work x" \
            "--subsampling 411 -o $work x" "--quant-tables fine -o $work x"; do
    # shellcheck disable=SC2086
    err=$("${cli[@]}" $args 2>&1 >/dev/null)
    expect_status 2 $? "arguments '$args'"
    [ -n "$err" ] || fail "arguments '$args': no message"
done

# A missing output folder is made with its parents, as mkdir -p does, but not for a call that is
# wrong otherwise.
"${cli[@]}" -o "$work/never" --quality 101 "$pngsuite/basn2c08.png" 2>/dev/null
expect_status 2 $? "a wrong call with a missing output folder"
[ ! -e "$work/never" ] || fail "a wrong call made its output folder"
"${cli[@]}" --format png -o "$work/made/for/it" "$pngsuite/basn2c08.png" >/dev/null
expect_status 0 $? "a missing output folder"
[ -f "$work/made/for/it/basn2c08.png" ] || fail "the missing output folder was not made"

# A folder and a file: rows in input order, German texts, totals.
mkdir -p "$work/in" "$work/out1" "$work/out2" "$work/outj"
cp "$pngsuite"/basn2c08.png "$pngsuite"/bgyn6a16.png "$pngsuite"/basn0g04.png "$work/in/"
cp "$pngsuite"/basn3p08.png "$work/in/.hidden.png"
printf 'not an image' > "$work/in/broken.png"
LC_ALL=C out=$("${cli[@]}" --format png -o "$work/out1" "$work/in" "$pngsuite/basi6a08.png")
status=$?
expect_status 1 $status "a run with an unreadable file"
head -1 <<<"$out" | grep -q $'^Bilddatei\tOriginalgröße\toptimiert\tReduzierung %\tSSIM\tQualität$' || fail "header row: $(head -1 <<<"$out")"
names=$(sed -n '2,6p' <<<"$out" | cut -f1 | tr '\n' ' ')
[ "$names" = "basn0g04.png basn2c08.png bgyn6a16.png broken.png basi6a08.png " ] || fail "row order: $names"
grep -q $'^broken.png\tübersprungen\tDatei nicht lesbar\t\t\t$' <<<"$out" || fail "unreadable row missing"
# Lossless PNG outputs score 1 and have no quality; the totals carry the mean score.
grep -q $'^basn2c08.png\t[^\t]*\t[^\t]*\t[^\t]*\t1.000\t$' <<<"$out" || fail "PNG score column: $out"
grep -q $'^Summe\t.*\t1.000\t$' <<<"$out" || fail "totals score: $(grep ^Summe <<<"$out")"
grep -q '^Summe' <<<"$out" || fail "no totals row"
! grep -q $' \t' <<<"$out" || fail "a value ends in a blank: $out"

grep -q '^4 geschrieben, 1 übersprungen, 0 fehlgeschlagen$' <<<"$out" || fail "summary: $(tail -1 <<<"$out")"
[ ! -e "$work/out1/.hidden.png" ] || fail "a hidden file was optimized"
[ ! -e "$work/out1/broken.png" ] || fail "an unreadable file was written"

# A folder's files in the order a file manager lists them, whatever the locale.
mkdir -p "$work/named" "$work/outn"
for name in "Bild 10" "Zebra" "äpfel" "Bild 2" "Apfel"; do cp "$pngsuite"/basn0g01.png "$work/named/$name.png"; done
LC_ALL=C out=$("${cli[@]}" --format png -o "$work/outn" "$work/named")
names=$(sed -n '2,6p' <<<"$out" | cut -f1 | tr '\n' '|')
[ "$names" = "Apfel.png|äpfel.png|Bild 2.png|Bild 10.png|Zebra.png|" ] || fail "folder order: $names"

# A second run into the same folder skips everything and never overwrites.
before=$(md5sum "$work/out1"/*.png)
"${cli[@]}" --format png -o "$work/out1" "$work/in" > "$work/second.txt"
expect_status 1 $? "a run where every output exists"
grep -c $'\tDatei vorhanden\t' "$work/second.txt" | grep -qx 3 || fail "existing outputs not listed as skipped"
[ "$before" = "$(md5sum "$work/out1"/*.png)" ] || fail "an existing output changed"

# --jobs 2 writes the same bytes and rows as --jobs 1, for both formats.
for format in jpeg png; do
    rm -rf "$work/outj" "$work/out2" && mkdir -p "$work/outj" "$work/out2"
    "${cli[@]}" --jobs 1 --format "$format" --filter lanczos3 --max 40x40 -o "$work/outj" "$pngsuite" > "$work/j1.txt"
    "${cli[@]}" --jobs 2 --format "$format" --filter lanczos3 --max 40x40 -o "$work/out2" "$pngsuite" > "$work/j2.txt"
    diff -q "$work/j1.txt" "$work/j2.txt" > /dev/null || fail "$format: rows differ between --jobs 1 and 2"
    diff -rq "$work/outj" "$work/out2" > /dev/null || fail "$format: outputs differ between --jobs 1 and 2"
    [ "$(ls "$work/outj" | wc -l)" -gt 100 ] || fail "$format: too few outputs"
done

# The JPEG coding options: the defaults spelled out write today's bytes; each option changes
# what a JPEG reader sees in the file.
mkdir -p "$work/knobs"
run_knobs() {
    local name=$1
    shift
    mkdir -p "$work/knobs/$name"
    "${cli[@]}" "$@" -o "$work/knobs/$name" "$pngsuite/basn2c08.png" >/dev/null
    expect_status 0 $? "JPEG options $name"
}
run_knobs default
run_knobs explicit --metadata icc --no-srgb --subsampling 420
run_knobs progressive --progressive
run_knobs optimize --optimize
run_knobs s444 --subsampling 444
run_knobs trellis --optimize --trellis
run_knobs smallest --preset "Kleinste Datei"
run_knobs smallest_spelled --smoothing 0 --progressive --optimize --trellis --quant-tables tuned
cmp -s "$work/knobs/default/basn2c08.jpg" "$work/knobs/explicit/basn2c08.jpg" ||
    fail "the default options spelled out change the output"
size() { wc -c <"$work/knobs/$1/basn2c08.jpg"; }
[ "$(size optimize)" -lt "$(size default)" ] || fail "--optimize did not make the file smaller"
[ "$(size trellis)" -lt "$(size optimize)" ] || fail "--trellis did not make the file smaller"
cmp -s "$work/knobs/smallest/basn2c08.jpg" "$work/knobs/smallest_spelled/basn2c08.jpg" ||
    fail "the preset \"Kleinste Datei\" is not its settings spelled out"
for name in trellis smallest; do
    if command -v djpeg >/dev/null; then
        djpeg "$work/knobs/$name/basn2c08.jpg" >/dev/null || fail "djpeg cannot read the $name output"
    fi
done
if command -v exiftool >/dev/null; then
    info() { exiftool -s -s -s -EncodingProcess -YCbCrSubSampling "$work/knobs/$1/basn2c08.jpg" | tr '\n' '|'; }
    [ "$(info default)" = "Baseline DCT, Huffman coding|YCbCr4:2:0 (2 2)|" ] || fail "default coding: $(info default)"
    [ "$(info progressive)" = "Progressive DCT, Huffman coding|YCbCr4:2:0 (2 2)|" ] || fail "--progressive: $(info progressive)"
    [ "$(info s444)" = "Baseline DCT, Huffman coding|YCbCr4:4:4 (1 1)|" ] || fail "--subsampling 444: $(info s444)"
    [ "$(info smallest)" = "Progressive DCT, Huffman coding|YCbCr4:2:0 (2 2)|" ] || fail "Kleinste Datei: $(info smallest)"
fi

# Every file written: exit status 0.
rm -rf "$work/out3" && mkdir -p "$work/out3"
"${cli[@]}" -o "$work/out3" "$pngsuite/basn2c08.png" > /dev/null
expect_status 0 $? "a run where every file was written"

# Folder inputs take only what a reader can load (a one-pixel BMP and GIF too): a video's
# extension is known but not readable.
bytes() { local b; for b in "$@"; do printf "\\x$b"; done; }
mkdir -p "$work/mixed" "$work/outm"
cp "$pngsuite/basn2c08.png" "$work/mixed/"
bytes 42 4d 3a 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 01 00 00 00 01 00 00 00 01 00 18 00 \
    00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff 00 00 00 \
    > "$work/mixed/bitmap.bmp"
bytes 47 49 46 38 39 61 01 00 01 00 80 00 00 40 80 c0 40 80 c0 2c 00 00 00 00 01 00 01 00 00 \
    02 02 4c 01 00 3b > "$work/mixed/graphic.gif"
printf 'not a video' > "$work/mixed/clip.mpg"
printf 'not a video' > "$work/mixed/clip.wmv"
out=$("${cli[@]}" --format png -o "$work/outm" "$work/mixed")
expect_status 0 $? "a folder with video files"
grep -q '^clip' <<<"$out" && fail "video files were taken from a folder: $out"
grep -q '^3 geschrieben, 0 übersprungen' <<<"$out" || fail "a folder with video files: $out"

# A FIFO (or a device) is named for what it is.
mkfifo "$work/pipe.jpg"
err=$("${cli[@]}" -o "$work/outm" "$work/pipe.jpg" 2>&1 >/dev/null)
expect_status 2 $? "a FIFO as input"
grep -q "keine reguläre Datei" <<<"$err" || fail "FIFO input: $err"
err=$("${cli[@]}" -o "$work/outm" /dev/null 2>&1 >/dev/null)
expect_status 2 $? "a device as input"
grep -q "keine reguläre Datei" <<<"$err" || fail "device input: $err"

# --max alone resizes (with Lanczos3); without --max nothing is resized.
{ printf 'P6\n100 50\n255\n'; head -c 15000 /dev/zero | tr '\0' '\200'; } | cjpeg > "$work/wide.jpg"
rm -rf "$work/outs" && mkdir -p "$work/outs"
"${cli[@]}" --max 40x40 -o "$work/outs" "$work/wide.jpg" > /dev/null
expect_status 0 $? "--max without --filter"
[ "$(djpeg -pnm "$work/outs/wide.jpg" | head -c 20 | sed -n 2p)" = "40 20" ] ||
    fail "--max without --filter did not resize"
rm -rf "$work/outs" && mkdir -p "$work/outs"
"${cli[@]}" -o "$work/outs" "$work/wide.jpg" > /dev/null
[ "$(djpeg -pnm "$work/outs/wide.jpg" | head -c 20 | sed -n 2p)" = "100 50" ] ||
    fail "a run without --max resized"

# --recursive takes subfolders but no hidden ones; --keep-folders recreates their paths; prefix
# and suffix frame the names; an existing output stays untouched.
mkdir -p "$work/tree/2024/urlaub" "$work/tree/.cache" "$work/outt" "$work/outf"
cp "$pngsuite/basn2c08.png" "$work/tree/top.png"
cp "$pngsuite/basn0g04.png" "$work/tree/2024/urlaub/deep.png"
cp "$pngsuite/basn3p08.png" "$work/tree/.cache/hidden.png"
"${cli[@]}" --format png -o "$work/outt" "$work/tree" > /dev/null
[ "$(ls -A "$work/outt")" = "top.png" ] || fail "without --recursive: $(ls -A "$work/outt")"
mkdir -p "$work/outt2"
printf 'keep me' > "$work/outt2/x-top-web.png"
LC_ALL=C out=$("${cli[@]}" --format png -r --keep-folders --prefix x- --suffix -web \
    -o "$work/outt2" "$work/tree")
expect_status 1 $? "a recursive run with one existing output"
[ "$(cd "$work/outt2" && find . -type f | sort | tr '\n' ' ')" = \
  "./2024/urlaub/x-deep-web.png ./x-top-web.png " ] ||
    fail "--recursive --keep-folders: $(cd "$work/outt2" && find . -type f | sort)"
[ "$(cat "$work/outt2/x-top-web.png")" = "keep me" ] || fail "--prefix/--suffix: an output was replaced"
"${cli[@]}" --format png -r -o "$work/outf" "$work/tree" > /dev/null
[ "$(ls -A "$work/outf" | tr '\n' ' ')" = "deep.png top.png " ] || fail "--recursive flat: $(ls -A "$work/outf")"
cmp -s "$work/outf/deep.png" "$work/outt2/2024/urlaub/x-deep-web.png" || fail "kept folders changed the bytes"
mkdir -p "$work/outt3/2024"
printf 'keep me' > "$work/outt3/2024/urlaub"  # a file where a folder is needed
"${cli[@]}" --format png -r --keep-folders -o "$work/outt3" "$work/tree" > "$work/t3.txt"
expect_status 1 $? "a folder that cannot be created"
grep -q $'^deep.png\tübersprungen\t' "$work/t3.txt" || fail "uncreatable folder not listed: $(cat "$work/t3.txt")"
[ "$(cat "$work/outt3/2024/urlaub")" = "keep me" ] || fail "a file was replaced by a folder"
for args in "--prefix a/b" "--suffix x/y" "--widths 0" "--widths 10,,20" "--widths abc"; do
    # shellcheck disable=SC2086
    "${cli[@]}" $args -o "$work/outt" "$work/tree" > /dev/null 2>&1
    expect_status 2 $? "arguments '$args'"
done

# --widths: one file per width with the width in its name, the rows list each, a report in CSV.
rm -rf "$work/outw" && mkdir -p "$work/outw"
out=$(LC_ALL=C "${cli[@]}" --widths 60,20,40 --report "$work/outw.csv" -o "$work/outw" "$work/wide.jpg")
expect_status 0 $? "--widths"
for w in 20 40 60; do
    [ "$(djpeg -pnm "$work/outw/wide-${w}w.jpg" | head -c 20 | sed -n 2p | cut -d' ' -f1)" = "$w" ] ||
        fail "--widths: wide-${w}w.jpg is not $w pixels wide"
done
[ "$(sed -n '2,4p' <<<"$out" | cut -f1 | tr '\n' ' ')" = "wide.jpg (20w) wide.jpg (40w) wide.jpg (60w) " ] ||
    fail "--widths rows: $out"
grep -q $'^eingespart\t' <<<"$out" || fail "no saved space in the totals"
csv=$(tail -c +4 "$work/outw.csv" | tr -d '\r')
[ "$(head -c 3 "$work/outw.csv" | od -An -tx1 | tr -d ' ')" = "efbbbf" ] || fail "CSV without BOM"
[ "$(sed -n 1p <<<"$csv")" = "Bilddatei,Originalgröße (KB),optimiert (KB),Reduzierung %,SSIM,Qualität,Hinweis" ] ||
    fail "CSV header: $csv"
# Numbers a spreadsheet reads: no unit, no grouping, no blank; the list's reduction and score.
row=$(sed -n 2p <<<"$out")
[ "$(sed -n 2p <<<"$csv")" = "$(cut -f1 <<<"$row"),$(cut -f2 <<<"$row" | sed 's/ KB$//; s/,//g'),$(cut -f3 <<<"$row" | sed 's/ KB$//; s/,//g'),$(cut -f4-6 <<<"$row" | tr '\t' ,)," ] ||
    fail "CSV row differs from the list: $csv / $row"
grep -q '^Summe,' <<<"$csv" || fail "CSV without totals"
err=$("${cli[@]}" --report "$work/outw.csv" -o "$work/outw" "$work/wide.jpg" 2>&1 >/dev/null)
expect_status 2 $? "an existing report file"
grep -q "Berichtsdatei vorhanden" <<<"$err" || fail "existing report: $err"

# --preset runs a preset file of the window; options after it change it; a damaged one is named.
printf '[Kalvisto-Voreinstellung]\nName=Klein\nFormat=png\nSuffix=-p\nBreiten=20\n' > "$work/klein.kvpreset"
rm -rf "$work/outp" && mkdir -p "$work/outp"
"${cli[@]}" --preset "$work/klein.kvpreset" -o "$work/outp" "$work/wide.jpg" > /dev/null
expect_status 0 $? "--preset"
"${cli[@]}" --preset "$work/klein.kvpreset" --format jpeg -o "$work/outp" "$work/wide.jpg" > /dev/null
[ "$(ls "$work/outp" | tr '\n' ' ')" = "wide-p-20w.jpg wide-p-20w.png " ] || fail "--preset outputs: $(ls "$work/outp")"
printf '[Kalvisto-Voreinstellung]\nQualitaet=300\n' > "$work/kaputt.kvpreset"
err=$("${cli[@]}" --preset "$work/kaputt.kvpreset" -o "$work/outp" "$work/wide.jpg" 2>&1 >/dev/null)
expect_status 2 $? "a damaged preset"
grep -q "ist beschädigt: Zeile 2: Qualitaet" <<<"$err" || fail "damaged preset: $err"
# WebP and AVIF: each output decodes with the library's own tool (dwebp, avifdec) to the pixels,
# and the size, our reader gives back (read back through a PNG written by the program itself);
# --quality reaches the chosen format wherever it stands, --lossless keeps every pixel.
compare=$(command -v /usr/bin/compare compare | head -n 1 || true)
if command -v dwebp >/dev/null && command -v avifdec >/dev/null && [ -n "$compare" ]; then
    web=$work/web
    mkdir -p "$web/src"
    cp "$pngsuite/basn6a08.png" "$pngsuite/basn2c08.png" "$pngsuite/basn0g04.png" "$work/wide.jpg" "$web/src/"
    for job in "webp:--format webp" "lossless:--format webp --lossless" \
               "avif:--format avif --quality 50 --speed 9"; do
        name=${job%%:*}
        ext=webp
        [ "$name" = avif ] && ext=avif
        mkdir -p "$web/$name" "$web/$name-ours"
        # shellcheck disable=SC2086
        "${cli[@]}" ${job#*:} -o "$web/$name" "$web/src" > /dev/null
        expect_status 0 $? "$name: a run"
        [ "$(ls "$web/$name"/*.$ext | wc -l)" -eq 4 ] || fail "$name: $(ls "$web/$name")"
        "${cli[@]}" --format png -o "$web/$name-ours" "$web/$name" > /dev/null
        expect_status 0 $? "$name: reading the outputs back"
        for f in "$web/$name"/*.$ext; do
            base=$(basename "$f" .$ext)
            if [ $ext = webp ]; then
                dwebp -quiet "$f" -o "$web/$name-$base.png" || fail "dwebp cannot decode $f"
            else
                avifdec "$f" "$web/$name-$base.png" > /dev/null || fail "avifdec cannot decode $f"
            fi
            differ=$("$compare" -metric AE "$web/$name-$base.png" "$web/$name-ours/$base.png" null: 2>&1)
            [ "$differ" = 0 ] || fail "$name/$base: the library's decoder and ours differ ($differ)"
        done
        # compare refuses images of different sizes; this one has the source's.
        size=$("$(dirname "$compare")/identify" -format '%wx%h' "$web/$name-wide.png")
        [ "$size" = "100x50" ] || fail "$name: wide.jpg decodes as $size"
    done
    # Lossless: the pixels of the source, alpha included.
    for base in basn6a08 basn2c08; do
        differ=$("$compare" -metric AE "$pngsuite/$base.png" "$web/lossless-$base.png" null: 2>&1)
        [ "$differ" = 0 ] || fail "lossless $base: $differ pixels differ from the source"
    done
    # --quality before or after --format, and its effect on the size.
    mkdir -p "$web/q1" "$web/q2" "$web/q3"
    "${cli[@]}" --quality 20 --format avif -o "$web/q1" "$web/src/basn2c08.png" > /dev/null
    "${cli[@]}" --format avif --quality 20 -o "$web/q2" "$web/src/basn2c08.png" > /dev/null
    "${cli[@]}" --format avif --quality 95 -o "$web/q3" "$web/src/basn2c08.png" > /dev/null
    cmp -s "$web/q1/basn2c08.avif" "$web/q2/basn2c08.avif" || fail "--quality depends on its place"
    [ "$(stat -c %s "$web/q1/basn2c08.avif")" -lt "$(stat -c %s "$web/q3/basn2c08.avif")" ] ||
        fail "AVIF: quality 20 is not smaller than 95"
else
    echo "note: dwebp, avifdec or ImageMagick's compare missing: WebP and AVIF outputs not checked"
fi
# Target modes and the re-compression guard.
rm -rf "$work/outt" && mkdir -p "$work/outt"
LC_ALL=C out=$("${cli[@]}" --target-ssim 0.97 -o "$work/outt" "$pngsuite/basn2c08.png")
expect_status 0 $? "--target-ssim"
row=$(grep '^basn2c08' <<<"$out")
score=$(cut -f5 <<<"$row")
quality=$(cut -f6 <<<"$row")
awk -v s="$score" 'BEGIN { exit !(s >= 0.97) }' || fail "--target-ssim: score $score below 0.97"
[[ $quality =~ ^[0-9]+$ ]] || fail "--target-ssim: no quality in '$row'"
# Without the score the column stays empty, and the file is the same.
rm -rf "$work/outt" "$work/outs" && mkdir -p "$work/outt" "$work/outs"
LC_ALL=C scored=$("${cli[@]}" -o "$work/outs" "$pngsuite/basn2c08.png")
LC_ALL=C out=$("${cli[@]}" --no-ssim -o "$work/outt" "$pngsuite/basn2c08.png")
expect_status 0 $? "--no-ssim"
[[ $(grep '^basn2c08' <<<"$scored" | cut -f5) =~ ^0\.[0-9]{3}$ ]] || fail "no score by default: $scored"
[ -z "$(grep '^basn2c08' <<<"$out" | cut -f5)" ] || fail "--no-ssim: a score in '$out'"
cmp -s "$work/outs/basn2c08.jpg" "$work/outt/basn2c08.jpg" || fail "--no-ssim changed the file"
rm -rf "$work/outt" && mkdir -p "$work/outt"
LC_ALL=C out=$("${cli[@]}" --target-size 1KB -o "$work/outt" "$pngsuite/basn2c08.png")
size=$(stat -c %s "$work/outt/basn2c08.jpg")
[ "$size" -le 1024 ] || grep -q $'\t0 (Ziel nicht erreicht)$' <<<"$out" ||
    fail "--target-size 1KB: $size bytes and no miss reported: $out"
rm -rf "$work/outt" && mkdir -p "$work/outt"
LC_ALL=C out=$("${cli[@]}" --target-size 1B -o "$work/outt" "$pngsuite/basn2c08.png" 2>&1)
expect_status 2 $? "--target-size with an unknown unit"
before=$(md5sum < "$pngsuite/basn2c08.png")
LC_ALL=C out=$("${cli[@]}" --format png --min-saving 99 -o "$work/outt" "$pngsuite/basn2c08.png")
expect_status 1 $? "--min-saving not reached"
# A saving is "kleiner", a loss "größer", never a negative "kleiner".
grep -Eq $'^basn2c08.png\tübersprungen\tnicht gespeichert: (nur [0-9.]+ % kleiner|[0-9.]+ % größer) \\(mindestens 99 %\\)' <<<"$out" ||
    fail "--min-saving row: $out"
[ -z "$(ls -A "$work/outt")" ] || fail "--min-saving: written anyway: $(ls -A "$work/outt")"
[ "$before" = "$(md5sum < "$pngsuite/basn2c08.png")" ] || fail "--min-saving: the source changed"

# --png-optimize (and the preset's OptimalVerlustfrei) reach the writer: a 15-colour palette file
# becomes a 4-bit palette, smaller than the default output.
ihdr() { od -An -tu1 -j 24 -N 2 "$1" | tr -s ' ' | sed 's/^ //'; }
mkdir -p "$work/opt1" "$work/opt2" "$work/opt3"
"${cli[@]}" --format png -o "$work/opt1" "$pngsuite/basn3p04.png" > /dev/null
"${cli[@]}" --format png --png-optimize -o "$work/opt2" "$pngsuite/basn3p04.png" > /dev/null
expect_status 0 $? "--png-optimize"
printf '[Kalvisto-Voreinstellung]\nFormat=png\nOptimalVerlustfrei=ja\n' > "$work/opt.kvpreset"
"${cli[@]}" --preset "$work/opt.kvpreset" -o "$work/opt3" "$pngsuite/basn3p04.png" > /dev/null
for out in "$work/opt2/basn3p04.png" "$work/opt3/basn3p04.png"; do
    [ "$(ihdr "$out")" = "4 3" ] || fail "--png-optimize: IHDR depth and colour type $(ihdr "$out")"
    [ "$(stat -c %s "$out")" -lt "$(stat -c %s "$work/opt1/basn3p04.png")" ] ||
        fail "--png-optimize: not smaller than the default output"
done

# A source cut short is skipped as damaged (exit 1); --allow-damaged writes what could be read,
# and the row still says so (exit 0).
mkdir -p "$work/dmg/in" "$work/dmg/out1" "$work/dmg/out2"
{ printf 'P6\n320 240\n255\n'; head -c 230400 /dev/urandom; } | cjpeg -quality 90 > "$work/dmg/whole.jpg"
head -c $(($(stat -c %s "$work/dmg/whole.jpg") * 2 / 3)) "$work/dmg/whole.jpg" > "$work/dmg/in/cut.jpg"
out=$("${cli[@]}" -o "$work/dmg/out1" "$work/dmg/in/cut.jpg")
expect_status 1 $? "a damaged source"
grep -q $'^cut.jpg\tübersprungen\tQuelle beschädigt: Datei endet vorzeitig\t\t\t$' <<<"$out" ||
    fail "damaged row: $out"
grep -q '^0 geschrieben, 1 übersprungen, 0 fehlgeschlagen$' <<<"$out" || fail "damaged summary: $out"
[ ! -e "$work/dmg/out1/cut.jpg" ] || fail "a damaged source was written"
out=$("${cli[@]}" --allow-damaged -o "$work/dmg/out2" "$work/dmg/in/cut.jpg")
expect_status 0 $? "--allow-damaged"
grep -q $'^cut.jpg\t[^\t]*KB\t.*\tQuelle beschädigt: Datei endet vorzeitig$' <<<"$out" ||
    fail "--allow-damaged row: $out"
[ -s "$work/dmg/out2/cut.jpg" ] || fail "--allow-damaged: not written"

# --colors (and the preset's Farben and Dithering) reach the writer: a truecolour file with alpha
# becomes a palette of at most that many entries with tRNS, and the bytes are the same for one and
# for several jobs. --colors auto with --target-ssim takes the fewest colours that reach it.
mkdir -p "$work/col1" "$work/col2" "$work/col3" "$work/col4" "$work/col5"
cols=("$pngsuite/basn6a08.png" "$pngsuite/basn2c08.png" "$pngsuite/tbrn2c08.png")
"${cli[@]}" --format png --colors 12 --dither --jobs 1 -o "$work/col1" "${cols[@]}" > /dev/null
expect_status 0 $? "--colors 12 --dither"
"${cli[@]}" --format png --colors 12 --dither --jobs 3 -o "$work/col2" "${cols[@]}" > /dev/null
printf '[Kalvisto-Voreinstellung]\nFormat=png\nFarben=12\nDithering=ja\n' > "$work/col.kvpreset"
"${cli[@]}" --preset "$work/col.kvpreset" -o "$work/col3" "${cols[@]}" > /dev/null
for f in basn6a08.png basn2c08.png tbrn2c08.png; do
    [ "$(ihdr "$work/col1/$f")" = "4 3" ] || fail "--colors 12: IHDR of $f: $(ihdr "$work/col1/$f")"
    cmp -s "$work/col1/$f" "$work/col2/$f" || fail "--colors: $f differs between --jobs 1 and 3"
    cmp -s "$work/col1/$f" "$work/col3/$f" || fail "--colors: $f differs from the preset's"
    at=$(grep -obUa PLTE "$work/col1/$f" | head -n 1 | cut -d: -f1)
    plte=$(od -An -tu1 -j $((at - 4)) -N 4 "$work/col1/$f" | tr -s ' ' | sed 's/^ //')
    [ "${plte% *}" = "0 0 0" ] && [ "${plte##* }" -le 36 ] || fail "--colors 12: PLTE of $f: $plte"
done
grep -q tRNS "$work/col1/basn6a08.png" || fail "--colors: the alpha of basn6a08.png is lost"
"${cli[@]}" --format png --colors auto --target-ssim 0.95 -o "$work/col4" \
    "$pngsuite/basn2c08.png" > "$work/col4.txt"
expect_status 0 $? "--colors auto --target-ssim"
"${cli[@]}" --format png --colors 256 -o "$work/col5" "$pngsuite/basn2c08.png" > /dev/null
[ "$(stat -c %s "$work/col4/basn2c08.png")" -lt "$(stat -c %s "$work/col5/basn2c08.png")" ] ||
    fail "--colors auto: not smaller than 256 colours"
for bad in "--colors 1" "--colors 257" "--colors auto" "--dither --format jpeg"; do
    # shellcheck disable=SC2086
    "${cli[@]}" --format png $bad -o "$work/col5" "$pngsuite/basn2c08.png" > /dev/null 2>&1
    expect_status 2 $? "$bad"
done

# A termination request while an output is half-written: nothing is left half-written, what was
# moved into place is whole and listed, and the program ends through the signal. Twenty names for
# one 12-megapixel image of noise keep the run busy for several seconds.
mkdir -p "$work/stop/in" "$work/stop/out"
{ printf 'P6\n4000 3000\n255\n'; head -c 36000000 /dev/urandom; } | cjpeg -quality 90 > "$work/noise.jpg"
for i in $(seq -w 1 20); do ln -s "$work/noise.jpg" "$work/stop/in/n$i.jpg"; done
"${cli[@]}" --jobs 2 --format png --filter lanczos3 --max 1024x1024 -o "$work/stop/out" \
    "$work/stop/in" > "$work/stop/rows.txt" 2> "$work/stop/err.txt" &
pid=$!
seen=no
for _ in $(seq 1200); do  # a temporary output file, at most two minutes
    if [ -n "$(ls -A "$work/stop/out" | grep '^\.')" ]; then seen=yes; break; fi
    sleep 0.1
done
[ $seen = yes ] || fail "SIGTERM: no output was being written"
requested=$(date +%s%N)
kill -TERM $pid
wait $pid
status=$?
ended=$(date +%s%N)
expect_status 143 $status "a run ended by SIGTERM"
# The files in work stop at their next row: well within seconds, not when they are finished.
[ $(((ended - requested) / 1000000)) -lt 5000 ] ||
    fail "SIGTERM: the run took $(((ended - requested) / 1000000)) ms to end"
[ $status -eq 143 ] || sed 's/^/  stderr: /' "$work/stop/err.txt"
written=$(ls "$work/stop/out" | wc -l)
rows=$(grep -c $'^n[0-9]*\.jpg\t' "$work/stop/rows.txt")
[ "$written" -lt 20 ] || fail "SIGTERM: all 20 files written"
[ "$rows" -eq "$written" ] || fail "SIGTERM: $rows rows for $written files"
[ -z "$(ls -A "$work/stop/out" | grep '^\.')" ] || fail "SIGTERM: temporary files left: $(ls -A "$work/stop/out")"
grep -q "abgebrochen" "$work/stop/err.txt" || fail "SIGTERM: no message"
for f in "$work/stop/out"/*.png; do
    [ -e "$f" ] || continue  # none moved into place yet
    cmp -s <(head -c 8 "$f") <(printf '\x89PNG\r\n\x1a\n') && tail -c 8 "$f" | grep -q IEND ||
        fail "SIGTERM: $f is not a whole PNG"
done

# Four shards as four processes at once write exactly the files of one run, byte for byte, and
# none twice: with the folder structure, and flat, where two inputs named "twin" (different
# images in different folders) would write the same output and the first in the list must win.
mkdir -p "$work/shard/in/d0" "$work/shard/in/d1/e" "$work/shard/in/d2"
i=0
for f in "$pngsuite"/bas*.png "$pngsuite"/bg*.png "$pngsuite"/f*.png; do
    [ $i -lt 38 ] || break
    cp "$f" "$work/shard/in/$(printf 'd%d%s/img%02d.png' $((i % 3)) "$([ $((i % 3)) = 1 ] && echo /e)" $i)"
    i=$((i + 1))
done
cp "$pngsuite/basn2c08.png" "$work/shard/in/d0/twin.png"
cp "$pngsuite/basn0g04.png" "$work/shard/in/d2/twin.png"
(cd "$work/shard/in" && find . -type f -print0 | LC_ALL=C sort -z) > "$work/shard/list"
[ "$(tr -cd '\0' < "$work/shard/list" | wc -c)" -eq 40 ] || fail "shards: not 40 inputs"
for mode in keep flat; do
    args=(--format png --no-ssim --jobs 1 --rows jsonl --files-from "$work/shard/list" --null
          --base "$work/shard/in")
    [ $mode = keep ] && args+=(--keep-folders)
    mkdir -p "$work/shard/$mode-single" "$work/shard/$mode-sharded"
    "${cli[@]}" "${args[@]}" -o "$work/shard/$mode-single" > "$work/shard/$mode-single.jsonl"
    pids=()
    for k in 0 1 2 3; do
        "${cli[@]}" "${args[@]}" --shard "$k/4" -o "$work/shard/$mode-sharded" \
            > "$work/shard/$mode-$k.jsonl" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    diff -r "$work/shard/$mode-single" "$work/shard/$mode-sharded" > /dev/null ||
        fail "shards ($mode): the union differs from one run"
    # Every input in exactly one shard; every output written by exactly one of them.
    files=$(cat "$work/shard/$mode"-[0-3].jsonl | grep -c '"type":"file"')
    [ "$files" -eq 40 ] || fail "shards ($mode): $files rows for 40 inputs"
    written=$(cat "$work/shard/$mode"-[0-3].jsonl | grep '"status":"written"' |
        grep -o '"output":"[^"]*"' | sort)
    [ -z "$(uniq -d <<<"$written")" ] || fail "shards ($mode): written twice: $(uniq -d <<<"$written")"
    single=$(grep '"status":"written"' "$work/shard/$mode-single.jsonl" | grep -o '"output":"[^"]*"' |
        sed "s|$mode-single|$mode-sharded|" | sort)
    [ "$written" = "$single" ] || fail "shards ($mode): other outputs written than by one run"
    used=0
    for k in 0 1 2 3; do grep -q '"status":"written"' "$work/shard/$mode-$k.jsonl" && used=$((used + 1)); done
    [ $used -eq 4 ] || fail "shards ($mode): only $used of 4 shards wrote files"
done
[ "$(ls "$work/shard/flat-single" | wc -l)" -eq 39 ] || fail "shards (flat): the twins were both written"
cmp -s "$work/shard/flat-single/twin.png" "$work/shard/keep-single/d0/twin.png" ||
    fail "shards (flat): not the first twin in the list was written"
# A second run with the same arguments writes nothing and says so for every file.
"${cli[@]}" --format png --no-ssim --rows jsonl --files-from "$work/shard/list" --null \
    --base "$work/shard/in" --keep-folders --shard 2/4 -o "$work/shard/keep-sharded" \
    > "$work/shard/again.jsonl"
[ "$(grep -c '"status":"exists"' "$work/shard/again.jsonl")" -eq "$(grep -c '"type":"file"' "$work/shard/keep-2.jsonl")" ] ||
    fail "a repeated shard does not report its outputs as existing"
tail -1 "$work/shard/again.jsonl" | grep -q '^{"type":"totals","written":0,' ||
    fail "a repeated shard: totals $(tail -1 "$work/shard/again.jsonl")"

# 1,000 names through standard input, NUL-separated: ten images and names that no file has,
# with blanks, line breaks, quotes, umlauts and a byte that is no UTF-8. One row each, in order,
# every line valid JSON.
mkdir -p "$work/many/in" "$work/many/out"
for i in $(seq 0 9); do cp "$pngsuite/basn2c08.png" "$work/many/in/real $i.png"; done
{
    for i in $(seq 0 999); do
        case $((i % 100)) in
            0) printf 'real %d.png\0' $((i / 100)) ;;
            1) printf 'zeile\numbruch %d.png\0' "$i" ;;
            2) printf 'Anf\"uhrung \\ %d.png\0' "$i" ;;
            3) printf 'Gr\xc3\xbc\xc3\x9fe %d.png\0' "$i" ;;
            4) printf 'kaputt \xff %d.png\0' "$i" ;;
            *) printf 'fehlt %d.png\0' "$i" ;;
        esac
    done
} > "$work/many/list"
"${cli[@]}" --format png --no-ssim --rows jsonl --files-from - --null --base "$work/many/in" \
    -o "$work/many/out" < "$work/many/list" > "$work/many/rows.jsonl"
expect_status 1 $? "1,000 names, most of them missing"
[ "$(ls "$work/many/out" | wc -l)" -eq 10 ] || fail "1,000 names: not the ten images written"
if command -v python3 > /dev/null; then
    python3 - "$work/many/list" "$work/many/rows.jsonl" "$work/many/in" <<'PY' || fail "1,000 names: rows do not match"
import json, sys
names = open(sys.argv[1], "rb").read().split(b"\0")[:-1]
rows = [json.loads(line) for line in open(sys.argv[2], "rb").read().decode("utf-8").splitlines()]
assert len(names) == 1000 and len(rows) == 1001, (len(names), len(rows))
for name, row in zip(names, rows):
    assert row["type"] == "file"
    want = sys.argv[3] + "/" + name.decode("utf-8", "replace")
    assert row["input"] == want, (row["input"], want)
    assert row["status"] == ("written" if name.startswith(b"real ") else "failed"), row
totals = rows[-1]
assert totals["type"] == "totals" and totals["written"] == 10, totals
assert totals["skipped"] + totals["failed"] == 990, totals
PY
fi

[ $failures -eq 0 ] && echo "kalvisto-cli: all checks passed"
exit $((failures > 0))
