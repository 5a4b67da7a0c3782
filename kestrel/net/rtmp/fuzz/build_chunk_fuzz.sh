#!/usr/bin/env bash
# Builds the chunk-stream reader's fuzz target (libFuzzer, ASan, UBSan; kestrel/net/rtmp/CMakeLists.txt)
# in the build folder build/fuzz-targets/ (or the given one) and, given a number of seconds, runs it
# that long on a corpus seeded by the connection's own writer.
#   kestrel/net/rtmp/fuzz/build_chunk_fuzz.sh [seconds [build folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${2:-"$root/build/fuzz-targets"}
"$root/scripts/fuzz_build.sh" "$out" rtmp_chunk_fuzz rtmp_chunk_fuzz_seeds
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
bin="$out/kestrel/net/rtmp"
"$root/scripts/fuzz_run.sh" "$seconds" 16384 "$bin/fuzz/rtmp_chunk_corpus" "$bin/rtmp_chunk_fuzz" \
  "$bin/rtmp_chunk_fuzz_seeds"
