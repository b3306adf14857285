#!/usr/bin/env bash
# The JPEG job (fit into 1024 x 1024 with Lanczos3, quality 70, metadata stripped) on a set where
# a quarter of the photos are turned: the camera photos plus copies of two of them tagged with
# EXIF orientation 6 and 8 (exiftool), so 2 of 8 are turned. kalvisto-cli, a second kalvisto-cli
# when one is given (for before/after), and vipsthumbnail take turns in every round; the table
# gives the best and median wall time, CPU time and peak memory of each.
#
#   bench/compare_turned.sh [BUILD_DIR] [OTHER_CLI] [RUNS]
#
# Needs exiftool, vipsthumbnail (libvips-tools) and /usr/bin/time; writes to a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
OTHER=${2:-}
RUNS=${3:-5}
CLI="$BUILD_DIR/src/cli/kalvisto-cli"
[ -x "$CLI" ] || { echo "missing $CLI: run ./dev.sh build first" >&2; exit 1; }
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
PHOTOS=${KV_PHOTOS:-${testdata:-../shared/testdata}/photos}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
cp "$PHOTOS"/*.jpg "$work/in/"
chmod u+w "$work/in"/*
photos=("$work/in"/*.jpg)
exiftool -q -q -n -Orientation=6 -o "$work/in/turned6.jpg" "${photos[0]}"
exiftool -q -q -n -Orientation=8 -o "$work/in/turned8.jpg" "${photos[1]}"
inputs=("$work/in"/*.jpg)
echo "inputs: ${#inputs[@]} photos, 2 of them turned (orientation 6 and 8)"

tools=("kalvisto-cli")
[ -z "$OTHER" ] || tools+=("other")
tools+=("vipsthumbnail")
command_of() {
    case $1 in
        kalvisto-cli) echo "$CLI --filter lanczos3 --max 1024x1024 --quality 70 --metadata strip" ;;
        other) echo "$OTHER --filter lanczos3 --max 1024x1024 --quality 70 --metadata strip" ;;
    esac
}
for ((r = 0; r < RUNS; r++)); do
    for t in "${tools[@]}"; do
        rm -rf "$work/out" && mkdir "$work/out"
        if [ "$t" = vipsthumbnail ]; then
            /usr/bin/time -a -o "$work/$t.times" -f "%e %U %S %M" vipsthumbnail -s "1024x1024>" \
                -o "$work/out/%s.jpg[Q=70,strip]" "${inputs[@]}"
        else
            # shellcheck disable=SC2046
            /usr/bin/time -a -o "$work/$t.times" -f "%e %U %S %M" $(command_of "$t") \
                -o "$work/out" "${inputs[@]}" >/dev/null
        fi
    done
done
printf '%-16s %7s %9s %7s %12s\n' tool "best s" "median s" "CPU s" "peak RSS MB"
for t in "${tools[@]}"; do
    python3 - "$t" "$work/$t.times" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[2]) if l.strip()]
walls = [r[0] for r in rows]
print(f"{sys.argv[1]:<16} {min(walls):7.2f} {statistics.median(walls):9.2f} "
      f"{min(r[1] + r[2] for r in rows):7.2f} {max(r[3] for r in rows) / 1024:12.1f}")
PY
done
[ -z "$OTHER" ] || echo "other = $OTHER"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
