#!/usr/bin/env bash
# Builds the PNG and GIF decoders' fuzz targets with clang (libFuzzer, ASan, UBSan) into
# build/fuzz/ (or the given folder) and, given a number of seconds, runs each that long on a
# corpus written by the tests' fixture writers.
#   kestrel/render/fuzz/build_image_fuzz.sh [seconds [output folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${2:-"$root/build/fuzz"}
mkdir -p "$out"
CXX=${CXX:-clang++}
if ! command -v "$CXX" >/dev/null; then CXX=$(ls /usr/bin/clang++-* 2>/dev/null | head -1); fi
# Line tables keep the sanitizers' reports at file:line and cost a tenth less to compile than -g.
flags=(-std=c++20 -O1 -gline-tables-only -fno-sanitize-recover=undefined -I"$root" $(pkg-config --cflags cairo libpng))
sources=("$root"/kestrel/render/bitmap/*.cpp "$root"/kestrel/platform/host/{GuardedValue,Canvas}.cpp
  "$root"/kestrel/swf/{ScriptBuffer,SParser}.cpp)
libs=($(pkg-config --libs cairo) -ljpeg -lz)
source "$root/scripts/fuzz_objects.sh"
cflags=(-fsanitize=fuzzer-no-link,address,undefined)
compile_objects "$out/image_objects" "${sources[@]}"
shared=("${objects[@]}")
for kind in png gif; do
  upper=$(echo "$kind" | tr a-z A-Z)
  "$CXX" "${flags[@]}" -DKESTREL_FUZZ_"$upper" -fsanitize=fuzzer,address,undefined \
    "$root/kestrel/render/fuzz/ImageFuzz.cpp" "${shared[@]}" "${libs[@]}" -o "$out/${kind}_fuzz"
done
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
for kind in png gif; do
  corpus="$out/${kind}_corpus"
  if [[ ! -d "$corpus" ]]; then
    "$CXX" "${flags[@]}" "$root/kestrel/render/fuzz/ImageFuzzSeeds.cpp" "${sources[@]}" "${libs[@]}" -lpng16 -lgif \
      -o "$out/image_fuzz_seeds"
    mkdir -p "$corpus.tmp"
    "$out/image_fuzz_seeds" "$kind" "$corpus.tmp"
    mv "$corpus.tmp" "$corpus"
  fi
  "$out/${kind}_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 "$corpus"
done
