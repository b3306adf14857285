#!/usr/bin/env bash
# cmake --install as a user runs it, into a scratch root: where the files land, --version of both
# programs, and the man page and the shell completion held against kalvisto-cli's own --help.
#   install_test.sh BUILD_DIR VERSION [EMULATOR...]
set -uo pipefail
build=$1
version=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

root=$work/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
usr=$root/usr
cli=("${emulator[@]}" "$usr/bin/kalvisto-cli")
man=$usr/share/man/man1/kalvisto-cli.1.gz
completion=$usr/share/bash-completion/completions/kalvisto-cli
gui=no
[ -e "$usr/bin/kalvisto" ] && gui=yes

# Where the files land; the package's own files stay out of a plain installation.
expected=(bin/kalvisto-cli share/man/man1/kalvisto-cli.1.gz
          share/bash-completion/completions/kalvisto-cli share/doc/kalvisto/copyright)
[ $gui = yes ] && expected+=(share/man/man1/kalvisto.1.gz
    share/applications/de.morvane.Kalvisto.desktop share/metainfo/de.morvane.Kalvisto.metainfo.xml
    share/icons/hicolor/scalable/apps/de.morvane.Kalvisto.svg)
for f in "${expected[@]}"; do [ -f "$usr/$f" ] || fail "not installed: $f"; done
for f in share/doc/kalvisto/changelog.Debian.gz share/lintian; do
    [ ! -e "$usr/$f" ] || fail "a package file in a plain installation: $f"
done
[ -x "$usr/bin/kalvisto-cli" ] || fail "kalvisto-cli is not executable"

# --version: the project's version, the window's without a display.
out=$("${cli[@]}" --version)
[ "$out" = "kalvisto-cli (Kalvisto) $version" ] || fail "kalvisto-cli --version: '$out'"
if [ $gui = yes ]; then
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/kalvisto" --version 2>&1)
    [ "$out" = "Kalvisto $version" ] || fail "kalvisto --version: '$out'"
fi

# Man pages: gzip -9n (no name, no time stamp) and no complaints from groff.
for page in "$usr"/share/man/man1/*.1.gz; do
    [ "$(od -An -tx1 -N8 "$page" | tr -d ' ')" = 1f8b080000000000 ] ||
        fail "$(basename "$page"): gzip header with a name or a time stamp"
    warnings=$(zcat "$page" | preconv -e UTF-8 | groff -man -ww -z -Tutf8 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): groff says: $warnings"
done

# Every option of --help is in the man page and among the completion's options.
help=$("${cli[@]}" --help)
options=$(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u)
[ "$(wc -l <<<"$options")" -ge 10 ] || fail "too few options found in --help: $options"
page=$(zcat "$man")
for option in $options; do
    grep -qF -- "${option//-/\\-}" <<<"$page" || fail "man page lacks $option"
    grep -qE -- "(^|[ '])$option( |'|$)" "$completion" || fail "completion lacks $option"
done

# The completion at work, when bash-completion is there to run it.
bash_completion=/usr/share/bash-completion/bash_completion
if [ -f "$bash_completion" ]; then
    # complete WORD... prints what completing the last word offers, one a line, sorted.
    complete() {
        bash -c 'source "$1"; source "$2"; shift 2
                 COMP_WORDS=(kalvisto-cli "$@"); COMP_CWORD=$#
                 COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
                 _kalvisto_cli kalvisto-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
                 printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_completion" "$completion" "$@" | sort
    }
    [ "$(complete --filt)" = --filter ] || fail "completing --filt: $(complete --filt)"
    # The values offered are the ones the program takes.
    for option in --filter --format --max; do
        values=$(complete "$option" "")
        [ -n "$values" ] || fail "completing $option offers nothing"
        for value in $values; do
            # A taken value gets as far as the missing input.
            err=$("${cli[@]}" "$option" "$value" -o "$work/none" x 2>&1)
            grep -q "Eingabe nicht gefunden: x" <<<"$err" ||
                fail "completion offers $option $value, the program says: $err"
        done
    done
    # Inputs: folders and readable images in any case; -o: folders only.
    mkdir -p "$work/files/sub"
    touch "$work/files/a.jpg" "$work/files/B.PNG" "$work/files/c.txt" "$work/files/d.jpeg"
    inputs=$(cd "$work/files" && complete -o out "" | tr '\n' ' ')
    [ "$inputs" = "B.PNG a.jpg d.jpeg sub " ] || fail "completing an input offers: $inputs"
    folders=$(cd "$work/files" && complete -o "" | tr '\n' ' ')
    [ "$folders" = "sub " ] || fail "completing -o offers: $folders"
else
    echo "note: $bash_completion missing (package bash-completion): the completion is not run"
fi

[ $failures -eq 0 ] && echo "installation: all checks passed"
exit $((failures > 0))
