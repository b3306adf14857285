#!/usr/bin/env bash
# Drives the Windows kalvisto-cli under Wine as a script would: the console texts in UTF-8, names
# with umlauts and spaces, paths of more than 260 characters, the never-overwrite rule. (Ctrl+C
# needs a console, which Wine without a display does not give: it is not tried here.)
#   cli_test_windows.sh PNGSUITE EMULATOR... CLI.exe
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
# The program ends its lines with CR LF, as Windows programs do.
run() { "${cli[@]}" "$@" | tr -d '\r'; }

out=$(run --help)
expect_status 0 $? "--help"
grep -q "größte Breite und Höhe" <<<"$out" || fail "--help is not UTF-8 German: $(head -3 <<<"$out")"

err=$("${cli[@]}" --quality 101 -o "$work" x 2>&1 >/dev/null)
expect_status 2 $? "a usage error"
grep -q "liegt nicht im Bereich" <<<"$err" || fail "usage error message: $err"

# Umlauts and spaces in the folder and file names, and an output folder whose files have paths
# of more than 260 characters (the old limit of Win32 names).
in="$work/Bilder für Änderungen"
long="$work/$(printf 'Ordner mit einem recht langen Namen %02d/' 1 2 3 4 5 6 7)Ausgabe"
mkdir -p "$in" "$long"
cp "$pngsuite/basn2c08.png" "$in/Straße am Fluss.png"
cp "$pngsuite/basn0g04.png" "$in/grün.png"
[ ${#long} -gt 260 ] || fail "the long folder name has only ${#long} characters"
out=$(run --format png -o "$long" "$in")
expect_status 0 $? "a run with umlauts, spaces and a long output path"
grep -q $'^Straße am Fluss.png\t' <<<"$out" || fail "row of 'Straße am Fluss.png' missing: $out"
grep -q '^2 geschrieben, 0 übersprungen, 0 fehlgeschlagen$' <<<"$out" || fail "summary: $out"
for name in "Straße am Fluss.png" "grün.png"; do
    cmp -s <(head -c 8 "$long/$name") <(printf '\x89PNG\r\n\x1a\n') ||
        fail "'$name' was not written as a PNG in the long folder"
done
[ -z "$(ls -A "$long" | grep '^\.')" ] || fail "temporary files left: $(ls -A "$long")"

# Inputs with long paths, and a second run into the same folder: every output exists, nothing is
# overwritten.
cp "$in/grün.png" "$long/Eingabe grün.png"
mkdir -p "$long/2"
out=$(run --format jpeg -o "$long/2" "$long/Eingabe grün.png")
expect_status 0 $? "an input with a long path"
[ -s "$long/2/Eingabe grün.jpg" ] || fail "no JPEG from an input with a long path"
before=$(md5sum "$long"/*.png)
out=$(run --format png -o "$long" "$in")
expect_status 1 $? "a run where every output exists"
[ "$(grep -c $'\tDatei vorhanden\t' <<<"$out")" -eq 2 ] || fail "existing outputs not skipped: $out"
[ "$before" = "$(md5sum "$long"/*.png)" ] || fail "an existing output changed"

# A folder of the output's name is not replaced either.
mkdir -p "$work/out/grün.png"
out=$(run --format png -o "$work/out" "$in/grün.png")
expect_status 1 $? "an output name taken by a folder"
[ -d "$work/out/grün.png" ] || fail "the folder in the output's place is gone"

[ $failures -eq 0 ] && echo "kalvisto-cli (Windows): all checks passed"
exit $((failures > 0))
