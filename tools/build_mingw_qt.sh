#!/usr/bin/env bash
# Builds Qt's base module (Core, Gui, Widgets, Test, the windows platform plugin) as DLLs for
# Windows with the mingw-w64 cross-compilers (POSIX threads), from Debian's own source package of
# the Qt version that the Linux build uses (apt-get source; dev.sh adds the deb-src lines). Qt's
# programs that run during the build (moc, rcc, uic, ...) are the installed Linux Qt's
# (QT_HOST_PATH=/usr, from qt6-base-dev-tools), so none are built here.
#
#   tools/build_mingw_qt.sh ARCH DIR          ARCH: x86_64 or i686
#
# DIR/src holds the downloaded and unpacked sources, DIR/build-<triplet> the build folder (with
# log.txt), DIR/<triplet> the installed Qt (CMake finds it with -DCMAKE_PREFIX_PATH). An install
# that is complete for the same version and the same recipe is left as it is, so a second run
# costs nothing; anything else is rebuilt from scratch. JOBS sets the parallel compiles.
#
# Only what the window needs is built: no OpenGL, Vulkan, SQL, network, D-Bus, printing or
# accessibility bridges beyond Windows' own; the third-party code that Qt ships (zlib, libpng,
# PCRE2, HarfBuzz, double-conversion) is built into Qt, so its DLLs need nothing but the
# compiler's runtime DLLs.
set -Eeuo pipefail

arch=${1:?ARCH: x86_64 or i686}
dir=${2:?DIR: folder for the sources and Qt}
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
build=$dir/build-$triplet
jobs=${JOBS:-$(nproc)}

version=$(dpkg-query -W -f='${source:Version}\n' qt6-base-dev 2>/dev/null | head -1)
[ -n "$version" ] || {
    echo "qt6-base-dev is not installed (./dev.sh deps installs it)" >&2
    exit 1
}
host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
[ -d "$host_cmake/Qt6HostInfo" ] || {
    echo "the installed Qt has no Qt6HostInfo CMake package in $host_cmake" >&2
    exit 1
}
for tool in moc rcc uic; do
    [ -x /usr/lib/qt6/libexec/$tool ] || {
        echo "/usr/lib/qt6/libexec/$tool is missing (qt6-base-dev-tools installs it)" >&2
        exit 1
    }
done

recipe=$(sha256sum "$0" | cut -c1-16)
key="recipe=$recipe qt6-base=$version"
stamp=$prefix/kalvisto-qt.stamp
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    echo "Qt for $triplet is up to date in $prefix"
    exit 0
fi

echo "Building Qt $version for $triplet in $prefix"
mkdir -p "$dir/src"
rm -rf "$prefix" "$build"
mkdir -p "$build"
log=$build/log.txt
: >"$log"
trap 'echo "failed; the end of $log:" >&2; tail -n 40 "$log" >&2' ERR

dsc=$dir/src/qt6-base_${version#*:}.dsc
if [ ! -f "$dsc" ]; then
    (cd "$dir/src" && apt-get source -q --download-only "qt6-base=$version" >>"$log" 2>&1) || {
        echo "cannot fetch the sources of qt6-base $version: is there a deb-src line?" >&2
        exit 1
    }
fi
src=$dir/src/qt6-base
if [ ! -f "$src/.unpacked-$version" ]; then
    rm -rf "$src"
    dpkg-source -q -x "$dsc" "$src" >>"$log" 2>&1
    touch "$src/.unpacked-$version"
fi

# The cross-compilers, and libraries and headers from the mingw-w64 sysroot only, never the
# build machine's.
cat >"$build/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $([ "$arch" = x86_64 ] && echo AMD64 || echo x86))
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_AR $triplet-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB $triplet-ranlib CACHE FILEPATH "Ranlib")
set(CMAKE_FIND_ROOT_PATH /usr/$triplet "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# The same SSE2 arithmetic on i686 as the program's own code.
flags=""
[ "$arch" = i686 ] && flags="-msse2 -mfpmath=sse"

features=(
    -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF
    -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_pkg_config=OFF -DFEATURE_freetype=OFF
    -DFEATURE_fontconfig=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_png=ON
    -DFEATURE_ico=ON -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_direct2d=OFF
)

start=$(date +%s)
cmake -S "$src" -B "$build/qt" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
    "${features[@]}" >>"$log" 2>&1
configured=$(date +%s)
echo "  configured in $((configured - start)) s; compiling (log: $log)"
cmake --build "$build/qt" -j "$jobs" >>"$log" 2>&1
cmake --install "$build/qt" >>"$log" 2>&1
done_at=$(date +%s)
echo "  compiled and installed in $((done_at - configured)) s"

echo "$key" >"$stamp"
echo "Qt for $triplet ready in $prefix"
