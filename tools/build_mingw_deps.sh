#!/usr/bin/env bash
# Builds the image libraries (libjpeg-turbo, libpng, zlib, LittleCMS) and GoogleTest as static
# libraries for Windows with the mingw-w64 cross-compilers. The libraries come from Debian's own
# source packages, of the versions that the Linux build links (apt-get source; dev.sh adds the
# deb-src lines), GoogleTest from the sources in Debian's googletest package.
#
#   tools/build_mingw_deps.sh ARCH DIR        ARCH: x86_64 or i686
#
# DIR/src holds the downloaded and unpacked sources and the build folders, DIR/<triplet> the
# installed libraries (the prefix that cmake/mingw-w64-*.cmake searches). A prefix that is
# complete for the same versions and the same build recipe is left as it is, so that a second
# run costs nothing; anything else is rebuilt from scratch. JOBS sets the parallel compiles.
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
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64-$arch.cmake
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
prefix=$dir/$triplet
jobs=${JOBS:-$(nproc)}

# The source package and version behind each -dev package that the Linux build uses.
dev_packages=(libjpeg62-turbo-dev libpng-dev zlib1g-dev liblcms2-dev)
wanted=()
for p in "${dev_packages[@]}"; do
    v=$(dpkg-query -W -f='${source:Package}=${source:Version}\n' "$p" 2>/dev/null | head -1)
    [ -n "$v" ] || {
        echo "$p is not installed (./dev.sh deps installs it)" >&2
        exit 1
    }
    wanted+=("$v")
done
wanted+=("googletest=$(dpkg-query -W -f='${Version}' googletest)")

# The stamp names the wanted versions and a digest of this recipe; the prefix is complete when
# the stamp matches.
recipe=$(cat "$0" "$root/cmake/mingw-w64-common.cmake" "$toolchain" | sha256sum | cut -c1-16)
key="recipe=$recipe ${wanted[*]}"
stamp=$prefix/kalvisto-deps.stamp
if [ -f "$stamp" ] && [ "$(head -1 "$stamp")" = "$key" ]; then
    echo "Windows libraries for $triplet are up to date in $prefix"
    exit 0
fi

echo "Building the Windows libraries for $triplet in $prefix"
rm -rf "$prefix" "$dir/build-$triplet"
mkdir -p "$dir/src" "$dir/build-$triplet" "$prefix/include" "$prefix/lib"
log=$dir/build-$triplet/log.txt
trap 'echo "failed; the end of $log:" >&2; tail -n 40 "$log" >&2' ERR
built=()

# Fetches and unpacks a source package (with Debian's patches applied) into DIR/src/NAME, once.
# The archive serves the sources of the main suites, not always those of a security update, and
# once a newer update is out, no longer those of the installed one: then the nearest version of
# the same upstream release that it does serve is taken (older ones first), and said so.
fetch_source() {
    local name=${1%%=*} version=${1#*=} upstream candidates newer v dsc
    upstream=${version#*:}
    upstream=${upstream%-*}
    candidates=("$version")
    newer=()
    while read -r v; do
        [ "$v" != "$version" ] || continue
        local up=${v#*:}
        [ "${up%-*}" = "$upstream" ] || continue
        if dpkg --compare-versions "$v" lt "$version"; then
            candidates+=("$v")
        else
            newer=("$v" "${newer[@]}")
        fi
    done < <(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -u | sort -rV)
    candidates+=("${newer[@]}")
    for v in "${candidates[@]}"; do
        dsc=$dir/src/${name}_${v#*:}.dsc
        if [ ! -f "$dsc" ]; then
            (cd "$dir/src" && apt-get source -q --download-only "$name=$v" >>"$log" 2>&1) ||
                continue
        fi
        if [ "$v" != "$version" ]; then
            echo "NOTE: the archive has no sources of $name $version; building $v," \
                "the same upstream release" >&2
        fi
        if [ ! -f "$dir/src/$name/.unpacked-$v" ]; then
            rm -rf "$dir/src/$name"
            dpkg-source -q -x "$dsc" "$dir/src/$name" >>"$log" 2>&1
            touch "$dir/src/$name/.unpacked-$v"
        fi
        built+=("$name=$v")
        return 0
    done
    echo "cannot fetch the sources of $name $version: is there a deb-src line?" >&2
    exit 1
}

# The compile flags of Debian's own builds (without the hardening ones, which are for the ELF
# loader); the toolchain file adds SSE2 arithmetic on i686.
cflags="-O2"
[ "$arch" = i686 ] && cflags="$cflags -msse2 -mfpmath=sse"

cmake_build() {
    local name=$1 src=$2
    shift 2
    cmake -S "$src" -B "$dir/build-$triplet/$name" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKV_MINGW_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" "$@" >>"$log" 2>&1 &&
        cmake --build "$dir/build-$triplet/$name" -j "$jobs" >>"$log" 2>&1 &&
        cmake --install "$dir/build-$triplet/$name" >>"$log" 2>&1
}

for w in "${wanted[@]}"; do
    [ "${w%%=*}" = googletest ] || fetch_source "$w"
done

# zlib: the static library of its CMake build (Debian's source has no MinGW makefile, and the
# configure script refuses MinGW), with Debian's flags: -O3, unaligned loads on x86.
echo "  zlib"
cp -a "$dir/src/zlib" "$dir/build-$triplet/zlib-src"
cflags_saved=$cflags
cflags="${cflags/-O2/-O3} -Wall -DUNALIGNED_OK"
cmake -S "$dir/build-$triplet/zlib-src" -B "$dir/build-$triplet/zlib" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKV_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$cflags" >>"$log" 2>&1
cflags=$cflags_saved
cmake --build "$dir/build-$triplet/zlib" -j "$jobs" --target zlibstatic >>"$log" 2>&1
install -m 644 "$dir/build-$triplet/zlib-src/zlib.h" "$dir/build-$triplet/zlib/zconf.h" \
    "$prefix/include/"
install -m 644 "$dir/build-$triplet/zlib/libzlibstatic.a" "$prefix/lib/libz.a"

# libpng with Debian's patches (APNG among them); like Debian's build, without the optional
# SSE row filters.
echo "  libpng"
cmake_build libpng "$dir/src/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF

# libjpeg-turbo, API 62 as Debian's, with its SIMD code when nasm can build it.
echo "  libjpeg-turbo"
jpeg_args=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF)
if ! cmake_build libjpeg-turbo "$dir/src/libjpeg-turbo" "${jpeg_args[@]}" -DREQUIRE_SIMD=ON; then
    echo "NOTE: libjpeg-turbo's SIMD code does not build here; building it without" >&2
    rm -rf "$dir/build-$triplet/libjpeg-turbo"
    cmake_build libjpeg-turbo "$dir/src/libjpeg-turbo" "${jpeg_args[@]}" -DWITH_SIMD=OFF
fi

# LittleCMS through its configure script, the library only. Debian aligns its memory blocks
# for doubles.
echo "  lcms2"
mkdir -p "$dir/build-$triplet/lcms2"
(
    cd "$dir/build-$triplet/lcms2"
    "$dir/src/lcms2/configure" -q --host="$triplet" --prefix="$prefix" --disable-shared \
        --enable-static --without-jpeg --without-tiff --without-zlib \
        CC="$triplet-gcc-posix" CFLAGS="$cflags" \
        CPPFLAGS='-DCMS_PTR_ALIGNMENT=_Alignof\(double\)'
    make -j "$jobs" -C src install
    make -C include install
    make install-pkgconfigDATA
) >>"$log" 2>&1

# GoogleTest for the test programs.
echo "  googletest"
cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

printf '%s\n%s\n' "$key" "built: ${built[*]}" > "$stamp"
echo "Windows libraries for $triplet ready in $prefix"
