#!/usr/bin/env bash
# Builds the progressive FLV reader's fuzz target (libFuzzer, ASan, UBSan; kestrel/media/CMakeLists.txt)
# in the build folder build/fuzz-targets/ (or the given one) and, given a number of seconds, runs it
# that long on a corpus seeded with small FLV files of the case writer's making.
#   kestrel/media/netstream/fuzz/build_flv_fuzz.sh [seconds [build folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${2:-"$root/build/fuzz-targets"}
"$root/scripts/fuzz_build.sh" "$out" flv_reader_fuzz flv_reader_fuzz_seeds
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
bin="$out/kestrel/media"
"$root/scripts/fuzz_run.sh" "$seconds" 65536 "$bin/fuzz/flv_corpus" "$bin/flv_reader_fuzz" "$bin/flv_reader_fuzz_seeds"
