#!/usr/bin/env bash
# Fails when a layer includes headers it must not see:
#   imaging  - no codec headers, no Qt
#   imageio  - codec headers allowed, no Qt
#   app, cli - no codec headers, no Qt
# Only src/gui may include Qt.
set -u
src=${1:-$(dirname "$0")/../src}
status=0
codec='#\s*include\s*[<"](jpeglib|jerror|jmorecfg|png|pngconf|zlib|lcms2|libheif/heif|avif/avif)\.h[>"]'
qt='#\s*include\s*[<"](Q[A-Za-z]+|Qt[A-Za-z]*/)'
check() {
    local dir=$1 pattern=$2 what=$3
    [ -d "$src/$dir" ] || return 0
    local hits
    hits=$(grep -rnE "$pattern" "$src/$dir" --include='*.h' --include='*.cpp' || true)
    if [ -n "$hits" ]; then
        echo "$dir must not include $what:"
        echo "$hits"
        status=1
    fi
}
# The colour-management engine is the one codec-like library the imaging layer wraps, in one file.
check imaging '#\s*include\s*[<"](jpeglib|jerror|jmorecfg|png|pngconf|zlib|libheif/heif|avif/avif)\.h[>"]' 'codec headers'
lcms=$(grep -rlE '#\s*include\s*[<"]lcms2\.h[>"]' "$src/imaging" "$src/app" "$src/cli" 2>/dev/null |
       grep -v 'imaging/color_management.cpp$' || true)
if [ -n "$lcms" ]; then echo "lcms2.h outside imaging/color_management.cpp: $lcms"; status=1; fi
check imaging "$qt" 'Qt'
check imageio "$qt" 'Qt'
check app "$codec" 'codec headers'
check app "$qt" 'Qt'
check cli "$codec" 'codec headers'
check cli "$qt" 'Qt'
[ $status -eq 0 ] && echo "layering ok"
exit $status
