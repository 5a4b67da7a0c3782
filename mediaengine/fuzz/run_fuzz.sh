#!/usr/bin/env bash
# run_fuzz.sh [seconds] [fuzzer]: builds the media engine's fuzz targets with
# clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build/fuzz-mediaengine, seeds a corpus with a few URLs and fuzzes for the
# given time (default 30 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-30}
fuzzer=${2:-URLParserFuzz}  # or HeaderBlockFuzz, ID3TagFuzz
build="$root/build/fuzz-mediaengine"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKESTREL_MEDIAENGINE_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j3 --target "$fuzzer"
corpus="$build/corpus-$fuzzer"
mkdir -p "$corpus"
if [[ "$fuzzer" == URLParserFuzz && -z "$(ls -A "$corpus")" ]]; then
  i=0
  for u in 'HTTP://User:pw@HOST:80/a/./b/../c?q=1#F' 'file:///C|/x' 'app://x/y' 'http://[::1]:8080/x' \
           'mailto:"a b"@bücher.de' 'http://h/%2e%2E/x?%41#%zz' 'rtmp:///x\y'; do
    printf '%s' "$u" > "$corpus/seed$i"
    i=$((i + 1))
  done
fi
if [[ "$fuzzer" == ID3TagFuzz && -z "$(ls -A "$corpus")" ]]; then
  # Tags written by ffmpeg in both versions.
  tmp=$(mktemp -d)
  sox -n -r 8000 -c 1 "$tmp/in.wav" synth 0.05 sine 440
  for v in 3 4; do
    ffmpeg -nostdin -v error -y -i "$tmp/in.wav" -c:a libmp3lame -id3v2_version $v -metadata title=Seed \
      -metadata 'artist=Zoë' -metadata mood=calm "$tmp/seed$v.mp3"
    head -c 200 "$tmp/seed$v.mp3" > "$corpus/seed$v"
  done
  rm -rf "$tmp"
fi
"$build/mediaengine/fuzz/$fuzzer" -max_total_time="$secs" -max_len=4096 -artifact_prefix="$build/" "$corpus"
