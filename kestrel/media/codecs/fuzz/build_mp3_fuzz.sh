#!/usr/bin/env bash
# Builds the MP3 decoder fuzz target (libFuzzer, ASan, UBSan; kestrel/media/CMakeLists.txt) in
# the build folder build/fuzz-targets/ (or the given one) and, given a number of seconds, runs it
# that long on a corpus seeded with small MP3 files made by sox and lame.
#   kestrel/media/codecs/fuzz/build_mp3_fuzz.sh [seconds [build folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${2:-"$root/build/fuzz-targets"}
"$root/scripts/fuzz_build.sh" "$out" mp3_decoder_fuzz
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
bin="$out/kestrel/media"
"$root/scripts/fuzz_run.sh" "$seconds" 16384 "$bin/fuzz/mp3_corpus" "$bin/mp3_decoder_fuzz" \
  "$root/kestrel/media/codecs/fuzz/mp3_fuzz_seeds.sh"
