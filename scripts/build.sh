#!/usr/bin/env bash
# build.sh [release|sanitize|programs]: configures and builds into build/<kind>.
#   release   optimized, with tests and benchmarks (gcc, one object per source)
#   sanitize  AddressSanitizer/UBSan, with tests (what scripts/test.sh builds and runs), each test
#             program registered as four shards whose cases share a process (the window tests
#             as eight); compiled with clang, which built it in 0.6 of gcc's CPU time into a
#             folder of 1.8 GB instead of 2.9, as unity files (cmake/KestrelUnity.cmake) with
#             precompiled headers (cmake/KestrelPch.cmake), with line tables for debug information
#             (the sanitizers' reports keep file:line; -DCMAKE_CXX_FLAGS_DEBUG=-g for a debugger's
#             variables) and linked with lld; UBSan leaves out the standard library's templates
#             and GoogleTest (cmake/SanitizeIgnore.txt): see the README's "CI time"
#   programs  optimized, programs and benchmarks only, without tests (what scripts/play.sh starts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release)  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF -DKESTREL_TESTS=ON -DKESTREL_TEST_SHARDS=4
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTREL_UNITY_BUILD=ON
            -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only) ;;
  programs) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF -DKESTREL_BENCH=ON) ;;
  *) echo "build.sh: unknown build kind '$kind'" >&2; exit 2 ;;
esac
[[ "${CI:-}" == "true" ]] && flags+=(-DKESTREL_WERROR=ON)
cmake -S "$root" -B "$root/build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$root/build/$kind" ${KESTREL_BUILD_JOBS:+-j "$KESTREL_BUILD_JOBS"}
