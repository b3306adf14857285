#!/usr/bin/env bash
# Kalvisto's one entry point for a Debian 12 machine.
#
#   ./dev.sh run     install what is missing, build, start Kalvisto
#   ./dev.sh test    install what is missing, build, run the whole test suite: the 64-bit build,
#                    the sanitizer build, the 32-bit build under qemu-i386 with the check that
#                    both write the same bytes, the fuzz targets on their corpora, and the Debian
#                    package checked, installed, run and purged again
#   ./dev.sh check   the 64-bit build and its tests only (the quick loop while developing)
#   ./dev.sh build   install what is missing, build
#   ./dev.sh package install what is missing, build the Debian package into build-package/package
#                    with Debian's hardening flags, check it with lintian and the desktop and
#                    AppStream validators
#   ./dev.sh deps    install what is missing
#
# All commands are idempotent: packages already installed are not touched and the builds are
# incremental. BUILD_DIR (default build) and BUILD_TYPE (default RelWithDebInfo) may be set for
# build, check and run; SANITIZE=1 builds into build-asan with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer. FUZZ_SECONDS (default 60) is the fresh fuzzing per target.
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
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

# Everything the build, the tests and the program need, all from Debian 12.
PACKAGES=(
    cmake g++ ninja-build pkg-config make
    qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev
    libjpeg62-turbo-dev libpng-dev zlib1g-dev liblcms2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libgs-common icc-profiles-free fonts-dejavu-core
    libjpeg-turbo-progs pngcheck libimage-exiftool-perl
    librsvg2-bin groff-base bash-completion
    python3-skimage
)
# The 32-bit build (Debian multiarch) and the emulator that runs its tests.
PACKAGES_I386=(
    g++-multilib qemu-user
    libjpeg62-turbo-dev:i386 libpng-dev:i386 zlib1g-dev:i386 liblcms2-dev:i386
    libgtest-dev:i386 libgmock-dev:i386
)
# The fuzz targets (fuzz/replay.sh): libFuzzer comes with clang's runtime, llvm-symbolizer with llvm.
PACKAGES_FUZZ=(clang libclang-rt-14-dev llvm)
# The Debian package: dpkg-shlibdeps and dpkg-buildflags, file (CPack finds the programs with it),
# the checkers, and man-db and desktop-file-utils for the installed package's man page and
# desktop database.
PACKAGES_PACKAGE=(dpkg-dev file lintian desktop-file-utils appstream man-db)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}"
}

install_i386() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    install_missing "${PACKAGES_I386[@]}"
}

configure_and_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "$@"
    fi
    cmake --build "$dir" -j "$JOBS"
}

run_ctest() {
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    ctest --test-dir "$1" --output-on-failure -j "$JOBS" "${@:2}"
}

# Builds the Debian package in build-package (no tests, no benchmarks) with the compiler and
# linker flags of a Debian package build (hardening included); prints the package's path.
build_package() {
    if [ ! -f build-package/build.ninja ]; then
        local flags
        flags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)
        (
            eval "$flags"
            export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
            cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
        ) >&2
    fi
    cmake --build build-package -j "$JOBS" >&2
    rm -rf build-package/package
    (cd build-package && cpack -G DEB) >&2
    ls build-package/package/*.deb
}

step() {
    echo
    echo "=== $* ($(date +%H:%M:%S))"
}

full_test() {
    install_missing "${PACKAGES[@]}" "${PACKAGES_FUZZ[@]}" "${PACKAGES_PACKAGE[@]}"
    install_i386

    step "64-bit build and tests"
    configure_and_build build
    run_ctest build

    step "sanitizer build (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer) and tests"
    configure_and_build build-asan -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF
    run_ctest build-asan

    step "32-bit build and tests under qemu-i386"
    configure_and_build build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake \
        -DKV_BUILD_GUI=OFF -DKV_BUILD_BENCH=OFF
    run_ctest build-i386

    step "the 64-bit and the 32-bit kalvisto-cli write the same bytes"
    tools/check_identity.sh build build-i386

    step "fuzz targets: the corpora, the kept findings and ${FUZZ_SECONDS} s of fresh inputs each"
    fuzz/replay.sh "$FUZZ_SECONDS"

    step "Debian package: build, check, install, run, purge"
    local deb
    deb=$(build_package)
    packaging/check_package.sh "$deb" build/src/cli/kalvisto-cli
    step "all tests passed"
}

cmd=${1:-}
shift || true
case "$cmd" in
    deps)
        install_missing "${PACKAGES[@]}" "${PACKAGES_FUZZ[@]}" "${PACKAGES_PACKAGE[@]}"
        install_i386
        ;;
    build)
        install_missing "${PACKAGES[@]}"
        configure_and_build "$BUILD_DIR" "${CMAKE_ARGS[@]}" "$@"
        ;;
    run)
        install_missing "${PACKAGES[@]}"
        configure_and_build "$BUILD_DIR" "${CMAKE_ARGS[@]}"
        exec "$BUILD_DIR/src/gui/kalvisto" "$@"
        ;;
    check)
        install_missing "${PACKAGES[@]}"
        configure_and_build "$BUILD_DIR" "${CMAKE_ARGS[@]}"
        run_ctest "$BUILD_DIR" "$@"
        ;;
    package)
        install_missing "${PACKAGES[@]}" "${PACKAGES_PACKAGE[@]}"
        deb=$(build_package)
        packaging/check_package.sh --files-only "$deb"
        echo "Built $deb; install it with: sudo apt install ./$deb"
        ;;
    test)
        full_test
        ;;
    *)
        sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
