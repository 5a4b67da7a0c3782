#!/usr/bin/env bash
# Builds the MP3 decoder fuzz target with clang (libFuzzer, ASan, UBSan) into
# build/fuzz/ (or the given folder) and, given a number of seconds, runs it that
# long on a corpus seeded with small MP3 files made by sox and lame.
#   kestrel/media/codecs/fuzz/build_mp3_fuzz.sh [seconds [output folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${2:-"$root/build/fuzz"}
mkdir -p "$out"
CXX=${CXX:-clang++}
if ! command -v "$CXX" >/dev/null; then CXX=$(ls /usr/bin/clang++-* 2>/dev/null | head -1); fi
codecs="$root/kestrel/media/codecs"
# Line tables keep the sanitizers' reports at file:line and cost a tenth less to compile than -g.
"$CXX" -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$codecs"/fuzz/MP3DecoderFuzz.cpp "$codecs"/fuzz/MP3FuzzMemory.cpp \
  $(ls "$codecs"/MP3*.cpp | grep -v '/MP3Memory.cpp$') -o "$out/mp3_decoder_fuzz"
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
corpus="$out/mp3_corpus"
if [[ ! -d "$corpus" ]]; then
  mkdir -p "$corpus"
  tmp=$(mktemp -d)
  sox -n -r 44100 -c 2 -b 16 "$tmp/a.wav" synth 0.3 sine 300-3000 gain -6
  i=0
  for opts in "-b 128" "-V 4" "-p -b 64" "--resample 22.05 -b 32" "--resample 8 -m m -b 8" "--resample 12 -m j -b 24"; do
    lame --quiet -t $opts "$tmp/a.wav" "$tmp/a.mp3"
    { printf '\x01\x03'; cat "$tmp/a.mp3"; } > "$corpus/seed$i"
    i=$((i + 1))
  done
  rm -rf "$tmp"
fi
"$out/mp3_decoder_fuzz" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=10 "$corpus"
