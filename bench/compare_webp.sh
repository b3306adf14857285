#!/usr/bin/env bash
# Times WebP encoding and decoding through TImageIO against libwebp's own command-line tools on
# the same pixels and settings, in one run, and prints each as a ratio to the tool (below 1.10:
# within the target of at most 1.1 times the tool's time).
#
#   bench/compare_webp.sh [BUILD_DIR] [RUNS]
#
# Lossy: the camera photo KV_PHOTO (default Huawei_Nexus_6P.jpg of the test data) cropped to
# 4000 x 3000, quality 75, method 4 (cwebp's defaults). Lossless: the same photo at a quarter of
# its size (1008 x 756), quality 75, method 4. The tools' times are the ones they print with -v
# ("Time to encode picture", "Time to decode picture"), which cover the library call alone, as
# ours cover SaveToStream / LoadFromStream in memory; dwebp decodes our file to RGB (-ppm). Every
# time is the best of RUNS runs (default 5); ours and the tools' runs alternate.
#
# Needs a build with kv_webp_tool (./dev.sh build); installs webp and libjpeg-turbo-progs with
# apt-get when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
RUNS=${2:-5}
TOOL="$BUILD_DIR/bench/kv_webp_tool"
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
PHOTO=${KV_PHOTO:-${testdata:-../shared/testdata}/photos/Huawei_Nexus_6P.jpg}
[ -f "$PHOTO" ] || { echo "the camera photo is not here: $PHOTO (set KV_PHOTO)" >&2; exit 1; }

need=()
command -v cwebp >/dev/null && command -v dwebp >/dev/null || need+=(webp)
command -v djpeg >/dev/null && command -v jpegtran >/dev/null || need+=(libjpeg-turbo-progs)
if [ ${#need[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${need[@]}" >/dev/null
fi
[ -x "$TOOL" ] || { echo "missing $TOOL: run ./dev.sh build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jpegtran -crop 4000x3000+0+0 "$PHOTO" | djpeg -ppm >"$work/lossy.ppm"
djpeg -scale 1/4 -ppm "$PHOTO" >"$work/lossless.ppm"

# A tool's "Time to <label> picture", in ms.
tool_ms() {  # label command...
    local label=$1 t
    shift
    t=$("$@" 2>&1 | sed -n "s/^Time to $label picture: \([0-9.]*\)s/\1/p")
    [ -n "$t" ] || { echo "no time from: $*" >&2; exit 1; }
    awk -v s="$t" 'BEGIN { printf "%.1f", s * 1000 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }

printf '%-42s %10s %10s %8s\n' "" "ours ms" "tool ms" "ratio"
# Ours and the tools take turns, so that both meet the same load on a shared machine.
compare() {  # name input extra-tool-args ours-mode
    local name=$1 input=$2 args=$3 mode=$4 oe="" od="" te="" td="" ours t
    for _ in $(seq "$RUNS"); do
        ours=$("$TOOL" "$input" "$work/ours-$name.webp" 1 75 4 $mode)
        oe=$(min "$(awk '/encode_ms/ {print $2}' <<<"$ours")" "$oe")
        od=$(min "$(awk '/decode_ms/ {print $2}' <<<"$ours")" "$od")
        t=$(tool_ms encode cwebp -v $args -q 75 -m 4 "$input" -o "$work/cwebp-$name.webp")
        te=$(min "$t" "$te")
        td=$(min "$(tool_ms decode dwebp -v "$work/ours-$name.webp" -ppm -o /dev/null)" "$td")
    done
    printf '%-42s %10s %10s %8.2f\n' "$name encode (TImageIO vs cwebp)" "$oe" "$te" \
        "$(awk -v a="$oe" -v b="$te" 'BEGIN { print a / b }')"
    printf '%-42s %10s %10s %8.2f\n' "$name decode (TImageIO vs dwebp)" "$od" "$td" \
        "$(awk -v a="$od" -v b="$td" 'BEGIN { print a / b }')"
    if cmp -s "$work/ours-$name.webp" "$work/cwebp-$name.webp"; then
        echo "  $name: our file and cwebp's are the same bytes"
    else
        echo "  $name: our file ($(stat -c %s "$work/ours-$name.webp") bytes) differs from" \
            "cwebp's ($(stat -c %s "$work/cwebp-$name.webp") bytes)"
    fi
}
compare lossy "$work/lossy.ppm" "" ""
compare lossless "$work/lossless.ppm" "-lossless" lossless
echo "$(cwebp -version 2>&1 | head -n 1 | sed 's/^/libwebp /'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
