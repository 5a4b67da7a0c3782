#!/usr/bin/env bash
# Builds the font engine's fuzz targets (libFuzzer, ASan, UBSan; modules/text/CMakeLists.txt) in
# the build folder build/fuzz-targets/ (or the given one) and, given a number of seconds, runs
# each that long: the font parser on a corpus of small fonts written by the tests' font
# writers, the bytecode interpreter on hinting programs put into a small font.
#   modules/text/fuzz/build_font_fuzz.sh [seconds [build folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${2:-"$root/build/fuzz-targets"}
"$root/scripts/fuzz_build.sh" "$out" font_fuzz font_fuzz_seeds hinting_fuzz hinting_fuzz_seeds
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
bin="$out/modules/text"
"$root/scripts/fuzz_run.sh" "$seconds" 4096 "$bin/fuzz/font_corpus" "$bin/font_fuzz" "$bin/font_fuzz_seeds"
"$root/scripts/fuzz_run.sh" "$seconds" 4096 "$bin/fuzz/hinting_corpus" "$bin/hinting_fuzz" "$bin/hinting_fuzz_seeds"
