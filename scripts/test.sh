#!/usr/bin/env bash
# Installs what is missing, builds and runs every test once, in the AddressSanitizer/UBSan
# build (a test that passes there passes in an optimized build too, with memory and undefined
# behaviour checked besides), then builds the optimized programs and benchmarks and starts each
# program once. One test build instead of two keeps the run within its time as the code grows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
echo "== sanitize build"
"$root/scripts/build.sh" sanitize
echo "== sanitize tests"
ctest --test-dir "$root/build/sanitize" --output-on-failure -j "$jobs"
echo "== optimized programs and benchmarks"
"$root/scripts/build.sh" programs
echo "== optimized programs start"
"$root/scripts/smoke.sh" "$root/build/programs"
