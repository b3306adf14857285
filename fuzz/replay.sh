#!/usr/bin/env bash
# Builds the fuzz targets, replays what is committed for them, then fuzzes each one for a while.
#
#   fuzz/replay.sh [seconds]      (default 60 seconds of fresh fuzzing per target; 0 skips it)
#
# 1. Configures and builds build-fuzz/ (FUZZ_BUILD_DIR) with clang, -DKV_FUZZ=ON.
# 2. Replays every target's seed corpus (fuzz/corpus/<target>/) and every kept crash reproducer
#    (tests/imageio/fuzz_regressions/, every file through every target: no input may crash any
#    of them).
# 3. Fuzzes each target for the given seconds, at most two at a time, under nice. New inputs go
#    to a scratch folder (build-fuzz/fuzz-work/, emptied at the start), never into fuzz/corpus.
#
# Exits non-zero on any crash, leak, timeout or out-of-memory, printing the reproducer's path.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-60}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
WORK=$BUILD/fuzz-work
TARGETS=(fuzz_exif fuzz_exif_carry fuzz_iptc fuzz_jpeg fuzz_png fuzz_icc_prescan fuzz_sniff fuzz_bmp fuzz_gif fuzz_tiff
         fuzz_webp fuzz_heif fuzz_avif)
REGRESSIONS=(tests/imageio/fuzz_regressions)
# Per input: a slow input is a finding, but the replay under a loaded machine must not flake.
TIMEOUT=${FUZZ_TIMEOUT:-25}
RSS_MB=${FUZZ_RSS_MB:-2048}
# The committed inputs may not ask for more in one allocation: the targets limit images to 64 MB,
# so a larger block is an input's declared size getting past a check.
MALLOC_MB=${FUZZ_MALLOC_MB:-512}

./dev.sh deps >/dev/null
if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKV_FUZZ=ON -DKV_BUILD_GUI=OFF -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" -j "${JOBS:-2}" --target "${TARGETS[@]}"

if command -v llvm-symbolizer >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

rm -rf "$WORK"
mkdir -p "$WORK/log" "$WORK/findings"

# The reproducer of a failed run: the input libFuzzer wrote, else the file it was running.
report_failure() {  # target log
    local target=$1 log=$2 written running
    written=$(grep -o "Test unit written to .*" "$log" | tail -n 1 | sed 's/Test unit written to //' || true)
    running=$(grep -o "^Running: .*" "$log" | tail -n 1 | sed 's/^Running: //' || true)
    echo "FAILED: $target (log: $log)"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|ALARM|.*runtime error)" "$log" | head -n 5 || true
    echo "reproducer: ${written:-${running:-unknown}}"
}

# Step 2: every committed input through every target, one process per target.
inputs=()
for dir in "${REGRESSIONS[@]}"; do
    [ -d "$dir" ] && while IFS= read -r -d '' f; do inputs+=("$f"); done \
        < <(find "$dir" -type f -print0 | sort -z)
done
failed=0
for target in "${TARGETS[@]}"; do
    files=("${inputs[@]}")
    while IFS= read -r -d '' f; do files+=("$f"); done \
        < <(find "fuzz/corpus/$target" -type f -print0 | sort -z)
    log=$WORK/log/$target-replay.log
    if "$BUILD/fuzz/$target" -timeout="$TIMEOUT" -rss_limit_mb="$RSS_MB" -malloc_limit_mb="$MALLOC_MB" \
        -artifact_prefix="$WORK/findings/$target-" "${files[@]}" >"$log" 2>&1; then
        echo "replayed $target: ${#files[@]} inputs"
    else
        report_failure "$target" "$log"
        failed=1
    fi
done
[ "$failed" = 0 ] || exit 1
[ "$SECONDS_PER_TARGET" -gt 0 ] || exit 0

# Step 3: fresh fuzzing, two targets at a time.
fuzz_one() {  # target
    local target=$1 log=$WORK/log/$1-fuzz.log
    mkdir -p "$WORK/corpus/$target"
    if nice -n 10 "$BUILD/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" \
        -timeout="$TIMEOUT" -rss_limit_mb="$RSS_MB" -print_final_stats=1 \
        -artifact_prefix="$WORK/findings/$target-" \
        "$WORK/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
        echo "fuzzed $target for ${SECONDS_PER_TARGET}s:" \
            "$(grep -o "number_of_executed_units: [0-9]*" "$log" | grep -o "[0-9]*$" || true) runs," \
            "$(grep -oE "cov: [0-9]+ ft: [0-9]+" "$log" | tail -n 1 || true)"
    else
        report_failure "$target" "$log"
        return 1
    fi
}
pids=()
for target in "${TARGETS[@]}"; do
    if [ "${#pids[@]}" -ge 2 ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
    fuzz_one "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
