#!/usr/bin/env bash
# Checks a built Debian package the way a user and an administrator meet it, then leaves the
# machine as it was:
#   check_package.sh [--files-only] DEB [REFERENCE_CLI]
# lintian (no errors), desktop-file-validate and appstreamcli on its files; then (not with
# --files-only), as root, it is installed with apt, the installed kalvisto-cli optimizes a photo (the same bytes as
# REFERENCE_CLI, a tested build, when given), kalvisto --version runs offscreen, the man page,
# the desktop database and the window's start are checked, and the package is purged with nothing
# of it left behind.
set -euo pipefail
files_only=no
if [ "${1:-}" = --files-only ]; then
    files_only=yes
    shift
fi
deb=$(realpath "$1")
reference=${2:-}
[ -n "$reference" ] && reference=$(realpath "$reference")
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
here=$(cd "$(dirname "$0")/.." && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
apt_get() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"
}
installed() {
    dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed
}

work=$(mktemp -d)
cleanup() {
    # Whatever failed, the package does not stay on the machine.
    if dpkg-query -W "$package" > /dev/null 2>&1; then apt_get purge "$package" > /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "--- lintian"
lintian --fail-on error --display-level '>=warning' "$deb"

echo "--- desktop-file-validate, appstreamcli validate"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/de.morvane.Kalvisto.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/de.morvane.Kalvisto.metainfo.xml"
for size in 16 22 24 32 48 64 128 256 512; do
    icon=$work/root/usr/share/icons/hicolor/${size}x${size}/apps/de.morvane.Kalvisto.png
    [ "$(file -b "$icon")" = "PNG image data, $size x $size, 8-bit/color RGBA, non-interlaced" ] || {
        echo "icon ${size}x${size}: $(file -b "$icon")"
        exit 1
    }
done

if [ $files_only = yes ]; then
    echo "package $package $version: its files checked"
    exit 0
fi

echo "--- install"
if dpkg-query -W "$package" > /dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
        # Left by a CI run that was killed half-way.
        echo "purging the $package left on this machine"
        apt_get purge "$package" > /dev/null
    else
        # Someone's own installation: not ours to remove.
        echo "$package is already installed on this machine; remove it first"
        trap 'rm -rf "$work"' EXIT
        exit 1
    fi
fi
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' > "$work/files"
apt_get install "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
installed || { echo "$package is not installed"; exit 1; }

# The photo: a camera photo of the test data (KV_TESTDATA_DIR, else ../shared/testdata beside the
# checkout), else one made here.
photos=${KV_TESTDATA_DIR:-$here/../shared/testdata}/photos
photo=$(ls "$photos"/*.jpg 2> /dev/null | head -1 || true)
[ -n "$photo" ] || echo "no camera photo in $photos: a generated photo stands in"
if [ -z "$photo" ]; then
    photo=$work/photo.jpg
    awk 'BEGIN { w = 640; h = 480; printf "P3\n%d %d\n255\n", w, h
                 for (y = 0; y < h; y++) for (x = 0; x < w; x++)
                     printf "%d %d %d\n", x * 255 / w, y * 255 / h, (x * y) % 251 }' |
        cjpeg -quality 90 > "$photo"
fi
echo "photo: $photo"
cd "$work"
mkdir out ref
[ "$(command -v kalvisto-cli)" = /usr/bin/kalvisto-cli ] || { echo "kalvisto-cli is not /usr/bin's"; exit 1; }
LC_ALL=C.UTF-8 kalvisto-cli --filter lanczos3 --max 320x320 --quality 60 -o out "$photo"
name=$(basename "${photo%.*}").jpg
djpeg -fast "out/$name" > /dev/null
if [ -n "$reference" ]; then
    LC_ALL=C.UTF-8 "$reference" --filter lanczos3 --max 320x320 --quality 60 -o ref "$photo" > /dev/null
    cmp "out/$name" "ref/$name"
    echo "the installed kalvisto-cli writes the same bytes as $reference"
fi
out=$(kalvisto-cli --version)
[ "$out" = "kalvisto-cli (Kalvisto) $upstream" ] || { echo "kalvisto-cli --version: $out"; exit 1; }
out=$(QT_QPA_PLATFORM=offscreen kalvisto --version)
[ "$out" = "Kalvisto $upstream" ] || { echo "kalvisto --version: $out"; exit 1; }
# The window starts with a photo from the command line and keeps running until stopped; its
# preview folder goes to the scratch folder, not into the home folder.
status=0
XDG_DATA_HOME=$work/share QT_QPA_PLATFORM=offscreen timeout 3 kalvisto "$photo" \
    > "$work/window.log" 2>&1 || status=$?
[ $status -eq 124 ] || { cat "$work/window.log"; echo "kalvisto ended with $status"; exit 1; }
[ -d "$work/share/Morvane/Kalvisto" ] || { echo "the window made no preview folder"; exit 1; }
out=$(man -w kalvisto-cli)
[ "$out" = /usr/share/man/man1/kalvisto-cli.1.gz ] || { echo "man -w kalvisto-cli: $out"; exit 1; }
MANWIDTH=80 MANPAGER=cat man kalvisto-cli 2> /dev/null | grep -q "Bilder für das Web verkleinern" ||
    { echo "man kalvisto-cli shows no page"; exit 1; }
# "Öffnen mit": the desktop database (desktop-file-utils' trigger) offers Kalvisto for JPEG.
grep -q '^image/jpeg=.*de\.morvane\.Kalvisto\.desktop' /usr/share/applications/mimeinfo.cache ||
    { echo "the desktop database does not offer Kalvisto for JPEG"; exit 1; }

echo "--- purge"
apt_get purge "$package" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
if dpkg-query -W "$package" > /dev/null 2>&1; then echo "dpkg still knows $package"; exit 1; fi
left=$(while read -r f; do
    # Folders shared with other packages (/usr/bin, the icon theme) stay, of course.
    if [ -d "$f" ] && [ ! -L "$f" ]; then
        [ -n "$(dpkg -S "$f" 2> /dev/null)" ] || echo "$f"
    elif [ -e "$f" ] || [ -L "$f" ]; then
        echo "$f"
    fi
done < "$work/files")
[ -z "$(ls /var/lib/dpkg/info/"$package".* 2> /dev/null)" ] || left+=" dpkg info files"
if grep -q 'de\.morvane\.Kalvisto' /usr/share/applications/mimeinfo.cache 2> /dev/null; then
    left+=" the desktop database entry"
fi
[ -z "$left" ] || { echo "left behind after purge: $left"; exit 1; }
echo "package $package $version: checked, installed, run and purged without a trace"
