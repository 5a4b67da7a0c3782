#!/usr/bin/env bash
# run_parser_fuzz.sh [seconds [kind...]]: builds the container parsers' fuzz targets
# (mediaengine/CMakeLists.txt) into build/fuzz-targets/ and runs each given kind (ts, mp4, flv,
# audio, vtt, any; default all) that many seconds (default 600), one after another.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
shift || true
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(ts mp4 flv audio vtt any)
out="$root/build/fuzz-targets"
targets=()
for k in "${kinds[@]}"; do targets+=("mediaengine_${k}_parser_fuzz"); done
"$root/scripts/fuzz_build.sh" "$out" "${targets[@]}"
bin="$out/mediaengine"
for k in "${kinds[@]}"; do
  "$root/scripts/fuzz_run.sh" "$seconds" 32768 "$bin/fuzz/${k}_parser_corpus" "$bin/mediaengine_${k}_parser_fuzz" \
    "$root/mediaengine/fuzz/parser_fuzz_seeds.sh" "$k"
done
