#!/usr/bin/env bash
# A huge grey photo fitted into 1024 x 1024: a 20000 x 14000 grey JPEG (280 MB decoded) made from
# a generated pattern with cjpeg, shrunk with Lanczos3 at quality 70 by kalvisto-cli, and by a
# second kalvisto-cli for comparison when one is given; the two take turns. Prints wall time and
# peak memory of each run.
#
#   bench/huge_grey.sh [BUILD_DIR] [OTHER_CLI] [RUNS]
#
# Needs cjpeg (libjpeg-turbo-progs) and /usr/bin/time; writes only to a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
OTHER=${2:-}
RUNS=${3:-3}
CLI="$BUILD_DIR/src/cli/kalvisto-cli"
[ -x "$CLI" ] || { echo "missing $CLI: run ./dev.sh build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Gradients, noise-like texture and hard edges, row by row into cjpeg (no 280 MB file on disk).
python3 - 20000 14000 <<'PY' | cjpeg -quality 85 -grayscale >"$work/huge-grey.jpg"
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
out.write(b"P5\n%d %d\n255\n" % (w, h))
base = bytes(((i * 7) ^ (i >> 3)) & 255 for i in range(w + 4096))
for y in range(h):
    s = (y * 13) % 4096
    row = base[s:s + w]
    if (y // 500) % 2:
        row = row[::-1]
    out.write(row)
PY
ls -l "$work/huge-grey.jpg"

run() {
    local cli=$1 name=$2
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f "$name: %e s, peak %M KB" "$cli" -o "$work/out" --filter lanczos3 \
        --max 1024x1024 --quality 70 --no-ssim "$work/huge-grey.jpg" >/dev/null
}
for ((i = 0; i < RUNS; i++)); do
    run "$CLI" "this build"
    [ -z "$OTHER" ] || run "$OTHER" "$OTHER"
done
