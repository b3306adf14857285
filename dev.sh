#!/usr/bin/env bash
# Kalvisto's one entry point for a Debian 12 machine.
#
#   ./dev.sh run     install what is missing, build, start Kalvisto
#   ./dev.sh test    install what is missing, build, run the whole test suite
#   ./dev.sh build   install what is missing, build
#   ./dev.sh deps    install what is missing
#
# Both commands are idempotent: packages already installed are not touched and the build is
# incremental. BUILD_DIR (default build) and BUILD_TYPE (default RelWithDebInfo) may be set;
# SANITIZE=1 builds into build-asan with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

SANITIZE=${SANITIZE:-0}
if [ "$SANITIZE" = 1 ]; then
    BUILD_DIR=${BUILD_DIR:-build-asan}
    CMAKE_ARGS=(-DKV_SANITIZE=ON)
else
    BUILD_DIR=${BUILD_DIR:-build}
    CMAKE_ARGS=()
fi
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}

# Everything the build, the tests and the program need, all from Debian 12 (clang and llvm: the
# fuzz targets, fuzz/replay.sh).
PACKAGES=(
    cmake g++ ninja-build pkg-config make
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libjpeg62-turbo-dev libpng-dev zlib1g-dev liblcms2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libgs-common icc-profiles-free fonts-dejavu-core
    libjpeg-turbo-progs pngcheck libimage-exiftool-perl
    clang libclang-rt-14-dev llvm
)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
        "${missing[@]}"
}

configure_and_build() {
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${CMAKE_ARGS[@]}" "$@"
    fi
    cmake --build "$BUILD_DIR" -j "$JOBS"
}

cmd=${1:-}
shift || true
case "$cmd" in
    deps)
        install_missing "${PACKAGES[@]}"
        ;;
    build)
        install_missing "${PACKAGES[@]}"
        configure_and_build "$@"
        ;;
    run)
        install_missing "${PACKAGES[@]}"
        configure_and_build
        exec "$BUILD_DIR/src/gui/kalvisto" "$@"
        ;;
    test)
        install_missing "${PACKAGES[@]}"
        configure_and_build
        export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
        ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
        ;;
    *)
        sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
