#!/usr/bin/env bash
# fuzz_build.sh FOLDER TARGET...: configures FOLDER as a clang build of the fuzz targets
# (cmake/KestrelFuzz.cmake), with the sanitizers, assertions and -O1, as unity files like the
# sanitizer build but without tests, and builds the given targets. The sanitizer test build has
# the same targets at -O0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
shift
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DKESTREL_SANITIZE=ON -DKESTREL_UNITY_BUILD=ON -DKESTREL_FUZZ_TARGETS=ON -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF >/dev/null
cmake --build "$out" --target "$@" ${KESTREL_BUILD_JOBS:+-j "$KESTREL_BUILD_JOBS"}
