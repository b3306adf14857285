#!/usr/bin/env bash
# Kalvisto's one entry point for a Debian 12 machine.
#
#   ./dev.sh run     install what is missing, build, start Kalvisto
#   ./dev.sh test    install what is missing, build, run the whole test suite: the 64-bit build,
#                    the sanitizer build, the 32-bit build under qemu-i386 with the check that
#                    both write the same bytes, the fuzz targets on their corpora, and the Debian
#                    package checked, installed, run and purged again
#   ./dev.sh check   the quick loop while developing: the format check, then the 64-bit build
#                    without the benchmarks, and its tests
#   ./dev.sh windows cross-build the Windows programs with mingw-w64 (64-bit in build-win64, 32-bit
#                    in build-win32; the libraries come from Debian's own source packages and are
#                    kept in each build folder), run the 64-bit tests under Wine and check that
#                    the Windows kalvisto-cli writes the same bytes as the Linux one; builds
#                    Qt for Windows once (build-win64/qt, from Debian's source)
#   ./dev.sh build   install what is missing, build
#   ./dev.sh format  format every C++ file of src, tests, bench and fuzz with .clang-format
#   ./dev.sh package install what is missing, build the Debian package into build-package/package
#                    with Debian's hardening flags, check it with lintian and the desktop and
#                    AppStream validators
#   ./dev.sh deps    install what is missing
#
# All commands are idempotent: packages already installed are not touched and the builds are
# incremental. BUILD_DIR (default build) and BUILD_TYPE (default RelWithDebInfo) may be set for
# build, check and run; SANITIZE=1 builds into build-asan with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer. FUZZ_SECONDS (default 30) is the fresh fuzzing per target.
# test and check fail, listing the files, when a C++ file is not formatted as .clang-format says.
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
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

# What building the programs and the Debian package needs, all from Debian 12.
PACKAGES_BUILD=(
    cmake g++ ninja-build pkg-config make
    qt6-base-dev libgl-dev
    libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev liblcms2-dev
    libgif-dev libtiff-dev libwebp-dev libheif-dev libavif-dev
    librsvg2-bin
)
# What the window needs to run (its platform plugin, Qt's German texts), and what the tests and
# benchmarks need: GoogleTest and Google Benchmark, the tools that read back what the program
# writes, ICC profiles and fonts, the formatter.
PACKAGES=(
    "${PACKAGES_BUILD[@]}"
    qt6-qpa-plugins qt6-translations-l10n
    libgtest-dev libgmock-dev libbenchmark-dev
    libgs-common icc-profiles-free fonts-dejavu-core
    libjpeg-turbo-progs pngcheck libimage-exiftool-perl libtiff-tools webp liblcms2-utils
    libavif-bin libheif-examples
    groff-base bash-completion clang-format
    python3-skimage python3-pil imagemagick
    python3-yaml parallel
)
# The 32-bit build (Debian multiarch) and the emulator that runs its tests.
PACKAGES_I386=(
    g++-multilib qemu-user
    libjpeg62-turbo-dev:i386 libpng-dev:i386 zlib1g-dev:i386 libdeflate-dev:i386 liblcms2-dev:i386
    libgif-dev:i386 libtiff-dev:i386 libwebp-dev:i386 libheif-dev:i386 libavif-dev:i386
    libgtest-dev:i386 libgmock-dev:i386
)
# The Windows programs: cross-compilers with POSIX threads (the default thread model has no
# std::thread), Wine for the tests, and what tools/build_mingw_deps.sh needs to build the image
# libraries from Debian's source packages (apt-get source, nasm for libjpeg-turbo's SIMD code,
# GoogleTest's sources); rsvg-convert and icotool make the window's icon, and the Linux Qt's
# tools (moc, rcc, uic) serve the Qt for Windows that tools/build_mingw_qt.sh builds.
PACKAGES_WINDOWS=(
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
    dpkg-dev nasm make googletest librsvg2-bin icoutils qt6-base-dev-tools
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

# apt-get source needs deb-src lines. They are added once, beside the machine's own Debian 12
# sources and in the same form (deb822 or one-line), so the sources come from the same mirror
# and suites (updates and security too) as the installed -dev packages.
ensure_deb_src() {
    local d=/etc/apt/sources.list.d lines
    local deb822=() oneline=()
    shopt -s nullglob
    deb822=("$d"/*.sources)
    oneline=(/etc/apt/sources.list "$d"/*.list)
    shopt -u nullglob
    if ! grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "${deb822[@]}" "${oneline[@]}"; then
        echo "Adding deb-src lines for Debian 12 to $d"
        lines=$([ ${#deb822[@]} -eq 0 ] || awk '
            function flush() {
                if (isdeb && debian && enabled) printf "%s\n", buf
                buf = ""; isdeb = 0; debian = 0; enabled = 1
            }
            BEGIN { enabled = 1 }
            FNR == 1 { flush() }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ {
                for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
                buf = buf "Types: deb-src\n"; next
            }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i ~ /^bookworm/) debian = 1 }
            /^Enabled:/ { if ($2 == "no") enabled = 0 }
            { buf = buf $0 "\n" }
            END { flush() }' "${deb822[@]}")
        [ -z "$lines" ] || printf '%s\n' "$lines" | as_root tee "$d/kalvisto-deb-src.sources" >/dev/null
        lines=$(sed -nE 's/^[[:space:]]*deb(([[:space:]]+\[[^]]*\])?[[:space:]]+[^[:space:]]+[[:space:]]+bookworm)/deb-src\1/p' \
            "${oneline[@]}" 2>/dev/null || true)
        [ -z "$lines" ] || printf '%s\n' "$lines" | as_root tee "$d/kalvisto-deb-src.list" >/dev/null
    fi
    if ! apt-cache showsrc zlib 2>/dev/null | grep -q '^Package:'; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    fi
}

# The shared test data: PngSuite is in the repository; the camera photos are read from
# $KV_TESTDATA_DIR/photos (default ../shared/testdata beside the checkout). Any folder of camera
# JPEGs will do; without it the tests that need them skip and say so.
KV_TESTDATA_DIR=$(realpath -m "${KV_TESTDATA_DIR:-../shared/testdata}")
export KV_TESTDATA_DIR

testdata_notice() {
    if ! compgen -G "$KV_TESTDATA_DIR/photos/*.jpg" >/dev/null; then
        echo "No camera photos in $KV_TESTDATA_DIR/photos: the tests and checks that need them" \
            "skip (KV_TESTDATA_DIR=/a/folder with photos/*.jpg points the suite at others)."
    fi
}

# Configures a build folder the first time; later runs keep its options, but the test data folder
# follows KV_TESTDATA_DIR.
configure() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
            -DKV_TESTDATA_DIR="$KV_TESTDATA_DIR" "$@"
    elif ! grep -qxF "KV_TESTDATA_DIR:PATH=$KV_TESTDATA_DIR" "$dir/CMakeCache.txt"; then
        cmake "$dir" -DKV_TESTDATA_DIR="$KV_TESTDATA_DIR" >/dev/null
    fi
}

configure_and_build() {
    configure "$@"
    cmake --build "$1" -j "$JOBS"
}

# Builds what the folder's default target builds, less the benchmarks: the folder stays
# configured as build and run configure it (no switching an option back and forth), and the
# benchmarks are built by the next build or run. Ninja names each folder's share of the default
# target FOLDER/all.
configure_and_build_without_bench() {
    configure "$@"
    local dir=$1 targets
    cmake --build "$dir" --target build.ninja >/dev/null  # re-runs CMake when a list changed
    targets=$(sed -n 's/^build all: phony //p' "$dir/build.ninja" | tr ' ' '\n' | grep -vx 'bench/all')
    # shellcheck disable=SC2086  # one word per target
    cmake --build "$dir" -j "$JOBS" --target $targets
}

# The C++ files that .clang-format governs.
cxx_files() {
    find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort
}

# Fails, listing the files, when any C++ file is not formatted as .clang-format says.
check_format() {
    local out files=()
    out=$(cxx_files | xargs -d '\n' clang-format --dry-run --Werror 2>&1) && return 0
    mapfile -t files < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$out" | sort -u)
    echo "Not formatted as .clang-format says (./dev.sh format fixes them):"
    if [ ${#files[@]} -gt 0 ]; then printf '  %s\n' "${files[@]}"; else echo "$out"; fi
    return 1
}

run_ctest() {
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    local status=0
    ctest --test-dir "$1" --output-on-failure -j "$JOBS" "${@:2}" || status=$?
    list_skipped "$1"
    return "$status"
}

# Names every test of the last ctest run in folder $1 that skipped, with the reason it gave
# (ctest itself shows only "Skipped").
list_skipped() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Test: / { test = $3 }
        /: Skipped$/ { getline reason; if (!(test in seen)) { seen[test] = 1; n++; lines[n] = test ": " reason } }
        END {
            if (n == 0) exit
            printf "Skipped (%d):\n", n
            for (i = 1; i <= n; i++) print "    " lines[i]
        }' "$log"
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

# The package test installs the package and purges it again. A Kalvisto that somebody installed
# on this machine is not the test's to replace or remove: then the package is built and its files
# are checked, but it is not installed. Said at the start, not after the long steps.
package_install_test() {
    local installed
    installed=$(dpkg-query -W -f='${db:Status-Status} ${Version}' kalvisto 2>/dev/null || true)
    case $installed in
        installed*)
            if [ "${CI:-}" = true ]; then
                echo "yes"  # left by a CI run that was stopped half-way: check_package.sh purges it
            else
                echo "Kalvisto ${installed#installed } is installed on this machine: the package" \
                    "test will build and check the package but not install, run and purge it" \
                    "(sudo apt purge kalvisto first for the whole test)." >&2
                echo "no"
            fi
            ;;
        *) echo "yes" ;;
    esac
}

full_test() {
    local install_package
    install_package=$(package_install_test)
    install_missing "${PACKAGES[@]}" "${PACKAGES_FUZZ[@]}" "${PACKAGES_PACKAGE[@]}"
    install_i386
    testdata_notice

    step "formatting"
    check_format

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
    tools/check_identity.sh build build-i386 "$KV_TESTDATA_DIR/photos"

    step "fuzz targets: the corpora, the kept findings and ${FUZZ_SECONDS} s of fresh inputs each"
    fuzz/replay.sh "$FUZZ_SECONDS"

    local deb
    if [ "$install_package" = yes ]; then
        step "Debian package: build, check, install, run, purge"
        deb=$(build_package)
        packaging/check_package.sh "$deb" build/src/cli/kalvisto-cli
    else
        step "Debian package: build and check its files (Kalvisto is installed here: not installed)"
        deb=$(build_package)
        packaging/check_package.sh --files-only "$deb"
    fi
    step "all tests passed"
}

# The Windows programs. The image libraries are built from Debian's sources into each build
# folder once (tools/build_mingw_deps.sh); the 64-bit build's tests run under Wine, the 32-bit
# build is compiled only (nothing here can run it).
WINDOWS_TARGETS_64=(test_imaging test_imageio test_app kalvisto-cli)
WINDOWS_TARGETS_32=(kv_imaging kv_imageio kv_app kalvisto-cli)

windows_build() {
    local arch=$1 dir=$2
    shift 2
    tools/build_mingw_deps.sh "$arch" "$dir/deps"
    tools/build_mingw_libdeflate.sh "$arch" "$dir/deps"
    # GIF, TIFF, WebP, HEIF and AVIF need libraries that are not cross-built (yet).
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
            -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" -DKV_BUILD_GUI=OFF \
            -DKV_BUILD_BENCH=OFF -DKV_WITH_GIF=OFF -DKV_WITH_TIFF=OFF -DKV_WITH_WEBP=OFF \
            -DKV_WITH_HEIF=OFF -DKV_WITH_AVIF=OFF "$@"
    fi
}

windows_test() {
    install_missing "${PACKAGES[@]}" "${PACKAGES_WINDOWS[@]}"
    ensure_deb_src

    step "64-bit Windows build (mingw-w64) and its tests under Wine"
    windows_build x86_64 build-win64
    cmake --build build-win64 -j "$JOBS" --target "${WINDOWS_TARGETS_64[@]}"
    local status=0
    run_ctest build-win64 -R '^(test_imaging|test_imageio|test_app|cli)$' || status=$?
    # Each test program runs as one ctest test: name the tests that it skipped, and why.
    grep -h -A1 ': Skipped$' build-win64/Testing/Temporary/LastTest.log 2>/dev/null |
        grep -v '^--$' | sed 's/^/    /' || true
    tools/wine_run.sh "$PWD/build-win64/wineprefix" --stop
    [ "$status" -eq 0 ] || return "$status"

    step "the Windows and the Linux kalvisto-cli write the same bytes"
    configure "$BUILD_DIR" "${CMAKE_ARGS[@]}"
    cmake --build "$BUILD_DIR" -j "$JOBS" --target kalvisto-cli
    tools/check_identity_windows.sh "$BUILD_DIR" build-win64

    step "32-bit Windows build (mingw-w64, compiled only)"
    windows_build i686 build-win32 -DKV_BUILD_TESTS=OFF
    cmake --build build-win32 -j "$JOBS" --target "${WINDOWS_TARGETS_32[@]}"

    # Last, since the first build takes hours; later runs find it built.
    step "Qt for Windows (64-bit, from Debian's source; built once)"
    JOBS=$JOBS tools/build_mingw_qt.sh x86_64 build-win64/qt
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
        check_format
        configure_and_build_without_bench "$BUILD_DIR" "${CMAKE_ARGS[@]}"
        run_ctest "$BUILD_DIR" "$@"
        ;;
    format)
        install_missing clang-format
        cxx_files | xargs -d '\n' clang-format -i
        ;;
    package)
        install_missing "${PACKAGES_BUILD[@]}" "${PACKAGES_PACKAGE[@]}"
        deb=$(build_package)
        packaging/check_package.sh --files-only "$deb"
        echo "Built $deb; install it with: sudo apt install ./$deb"
        ;;
    test)
        full_test
        ;;
    windows)
        windows_test
        ;;
    *)
        awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"
        exit 2
        ;;
esac
