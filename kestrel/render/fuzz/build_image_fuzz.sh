#!/usr/bin/env bash
# Builds the PNG and GIF decoders' fuzz targets (libFuzzer, ASan, UBSan;
# kestrel/render/CMakeLists.txt) in the build folder build/fuzz-targets/ (or the given one) and,
# given a number of seconds, runs each that long on a corpus written by the tests' fixture
# writers.
#   kestrel/render/fuzz/build_image_fuzz.sh [seconds [build folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${2:-"$root/build/fuzz-targets"}
"$root/scripts/fuzz_build.sh" "$out" png_fuzz gif_fuzz image_fuzz_seeds
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
bin="$out/kestrel/render"
for kind in png gif; do
  "$root/scripts/fuzz_run.sh" "$seconds" 4096 "$bin/fuzz/${kind}_corpus" "$bin/${kind}_fuzz" "$bin/image_fuzz_seeds" "$kind"
done
