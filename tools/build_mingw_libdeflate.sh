#!/usr/bin/env bash
# Builds libdeflate (the PNG writer's strongest compression) as a static library for Windows with
# the mingw-w64 cross-compilers, from Debian's own source package of the version that the Linux
# build links, into the prefix that tools/build_mingw_deps.sh fills. It is a step of its own, with
# its own stamp, so that adding it did not make the prefixes already built go stale.
#
#   tools/build_mingw_libdeflate.sh ARCH DIR      ARCH: x86_64 or i686; DIR as for build_mingw_deps.sh
set -Eeuo pipefail

arch=${1:?ARCH: x86_64 or i686}
dir=${2:?DIR: folder for the sources and the libraries}
case $arch in
    x86_64 | i686) ;;
    *)
        echo "unknown ARCH '$arch' (x86_64 or i686)" >&2
        exit 2
        ;;
esac
triplet=$arch-w64-mingw32
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
prefix=$dir/$triplet
jobs=${JOBS:-$(nproc)}

version=$(dpkg-query -W -f='${source:Version}\n' libdeflate-dev 2>/dev/null | head -1)
[ -n "$version" ] || {
    echo "libdeflate-dev is not installed (./dev.sh deps installs it)" >&2
    exit 1
}
recipe=$(sha256sum "$0" | cut -c1-16)
key="recipe=$recipe libdeflate=$version"
stamp=$prefix/kalvisto-libdeflate.stamp
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ] && [ -f "$prefix/lib/libdeflate.a" ]; then
    echo "libdeflate for $triplet is up to date in $prefix"
    exit 0
fi

echo "Building libdeflate $version for $triplet in $prefix"
mkdir -p "$dir/src" "$dir/build-$triplet" "$prefix/include" "$prefix/lib/pkgconfig"
log=$dir/build-$triplet/libdeflate-log.txt
: >"$log"
trap 'echo "failed; the end of $log:" >&2; tail -n 40 "$log" >&2' ERR

dsc=$dir/src/libdeflate_${version#*:}.dsc
if [ ! -f "$dsc" ]; then
    (cd "$dir/src" && apt-get source -q --download-only "libdeflate=$version" >>"$log" 2>&1) || {
        echo "cannot fetch the sources of libdeflate $version: is there a deb-src line?" >&2
        exit 1
    }
fi
build=$dir/build-$triplet/libdeflate
rm -rf "$build"
dpkg-source -q -x "$dsc" "$build" >>"$log" 2>&1

# The library's own makefile knows MinGW (it names the static library libdeflatestatic.lib);
# Debian's optimisation level, without the hardening flags, which are for the ELF loader.
cflags="-O2"
[ "$arch" = i686 ] && cflags="$cflags -msse2 -mfpmath=sse"
make -C "$build" -j "$jobs" CC="$triplet-gcc-posix" AR="$triplet-ar" CFLAGS="$cflags" \
    libdeflatestatic.lib >>"$log" 2>&1
install -m 644 "$build/libdeflate.h" "$prefix/include/"
install -m 644 "$build/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
upstream=${version#*:}
cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: ${upstream%-*}
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
EOF
printf '%s\n' "$key" >"$stamp"
echo "libdeflate for $triplet ready in $prefix"
