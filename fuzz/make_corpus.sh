#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/, from our own encoders.
#   fuzz/make_corpus.sh [build-dir]      (default build-fuzz, configured with -DKV_FUZZ=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
cmake --build "$build" -j2 --target kv_make_corpus
"$build/fuzz/kv_make_corpus" fuzz/corpus
