#!/usr/bin/env bash
# Times the Lanczos shrink of one 4000 x 3000 photograph into 1024 x 1024 (aspect kept: 1024 x 768)
# with Kalvisto's resampler, ImageMagick and Pillow, in one run on the same input, and prints each
# tool's time as a ratio to ours (above 1: ours is faster).
#
#   bench/compare_resize.sh [BUILD_DIR] [RUNS]
#
# The photograph is KV_PHOTO, by default Huawei_Nexus_6P.jpg of the test data.
#
# Needs a build with kv_resize_tool (./dev.sh build). Installs imagemagick, python3-pil and
# libjpeg-turbo-progs with apt-get when they are missing. Every time is the best of RUNS runs
# (default 7) and covers the resize alone: ours and Pillow's are timed inside the process;
# ImageMagick's is the time of the whole convert command minus that of the same command without
# -resize (reading the PPM and starting up), since convert times nothing on its own.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
RUNS=${2:-7}
TOOL="$BUILD_DIR/bench/kv_resize_tool"
# The test data folder the build was configured with (KV_TESTDATA_DIR), else ../shared/testdata.
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
PHOTO=${KV_PHOTO:-${testdata:-../shared/testdata}/photos/Huawei_Nexus_6P.jpg}
[ -f "$PHOTO" ] || { echo "the camera photo is not here: $PHOTO (set KV_PHOTO)" >&2; exit 1; }

need=()
[ -x /usr/bin/convert ] || need+=(imagemagick)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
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
# The photo is 4032 x 3024; a lossless crop gives exactly 4000 x 3000, decoded once.
jpegtran -crop 4000x3000+0+0 "$PHOTO" | djpeg -ppm >"$work/in.ppm"
echo "input: $(head -c 20 "$work/in.ppm" | tr '\n' ' ' | cut -d' ' -f2-3 | tr ' ' x) PPM," \
    "$(basename "$PHOTO") cropped"

ours() {  # threads -> ms
    "$TOOL" "$work/in.ppm" "$work/ours.ppm" lanczos3 1024 1024 "$1" "$RUNS" | awk '/resample_ms/ {print $2}'
}

magick() {  # extra convert options... -> ms of the resize alone
    /usr/bin/python3 - "$work" "$RUNS" "$@" <<'EOF'
import subprocess, sys, time
work, runs, extra = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def best(args):
    t = []
    for _ in range(runs):
        s = time.perf_counter()
        subprocess.run(["/usr/bin/convert", *extra, f"{work}/in.ppm", *args], check=True)
        t.append(time.perf_counter() - s)
    return min(t)
full = best(["-filter", "Lanczos", "-resize", "1024x1024", f"{work}/magick.ppm"])
base = best(["null:"])
print(f"{(full - base) * 1000:.3f} {full * 1000:.3f}")
EOF
}

pillow() {  # -> ms
    /usr/bin/python3 - "$work" "$RUNS" <<'EOF'
import sys, time
from PIL import Image
work, runs = sys.argv[1], int(sys.argv[2])
im = Image.open(f"{work}/in.ppm")
im.load()
t = []
for _ in range(runs):
    s = time.perf_counter()
    out = im.resize((1024, 768), Image.LANCZOS)
    t.append(time.perf_counter() - s)
out.save(f"{work}/pillow.ppm")
print(f"{min(t) * 1000:.3f}")
EOF
}

cores=$(nproc)
ours1=$(ours 1)
oursN=$(ours 4)
read -r im1 im1full < <(magick -limit thread 1)
read -r imN imNfull < <(magick)
pil=$(pillow)

mp=12.0
printf '\n%-44s %10s %12s %14s\n' "resize of 4000x3000 to 1024x768" "ms" "src MP/s" "time / ours"
row() { awk -v n="$1" -v t="$2" -v o="$3" -v mp="$mp" \
    'BEGIN { printf "%-44s %10.1f %12.1f %14.2f\n", n, t, mp / (t / 1000), t / o }'; }
row "Kalvisto rfLanczos3, 1 thread" "$ours1" "$ours1"
row "Kalvisto rfLanczos3, default threads" "$oursN" "$oursN"
row "ImageMagick Lanczos, -limit thread 1" "$im1" "$ours1"
row "ImageMagick Lanczos, default threads" "$imN" "$oursN"
row "Pillow LANCZOS (single-threaded)" "$pil" "$ours1"
echo
echo "cores: $cores; whole convert command: $im1full ms (1 thread), $imNfull ms (default)"
echo "$(/usr/bin/convert -version | head -1)"
echo "Pillow $(/usr/bin/python3 -c 'import PIL; print(PIL.__version__)')"
