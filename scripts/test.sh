#!/usr/bin/env bash
# Installs what is missing, builds and runs every test once, in the AddressSanitizer/UBSan
# build (a test that passes there passes in an optimized build too, with memory and undefined
# behaviour checked besides), then starts each program of that build once. The optimized
# build (scripts/play.sh, the benchmarks) is not part of it: one build keeps the run within
# its time as the code grows. That build compiles unity files with line tables and links with
# lld, about half the CPU time of one object per source; every function of ours is under both
# sanitizers, the standard library's templates under AddressSanitizer only, GoogleTest under
# neither (cmake/SanitizeIgnore.txt, checked by the sanitizer_check.* tests; README, "CI time").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
# A cache that keeps a few builds' worth of objects, not the default 5 GB: the test build and
# the cache share a small disk on CI. What the disk holds is logged for when it does not fit.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-1500M}
df -h "$root" /tmp 2>/dev/null || true
echo "== sanitize build"
"$root/scripts/build.sh" sanitize
echo "== sanitize tests"
ctest --test-dir "$root/build/sanitize" --output-on-failure -j "$jobs"
echo "== programs start"
"$root/scripts/smoke.sh" "$root/build/sanitize"
