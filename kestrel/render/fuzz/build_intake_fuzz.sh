#!/usr/bin/env bash
# Builds the movie intake's fuzz target (libFuzzer, ASan, UBSan; kestrel/render/CMakeLists.txt)
# in the build folder build/fuzz-targets/ (or the given one) and, given a number of seconds, runs
# it that long on a corpus of movies written by the tests' SWF writer.
#   kestrel/render/fuzz/build_intake_fuzz.sh [seconds [build folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${2:-"$root/build/fuzz-targets"}
"$root/scripts/fuzz_build.sh" "$out" swf_intake_fuzz swf_intake_seeds
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
bin="$out/kestrel/render"
"$root/scripts/fuzz_run.sh" "$seconds" 8192 "$bin/fuzz/swf_intake_corpus" "$bin/swf_intake_fuzz" "$bin/swf_intake_seeds"
