#!/usr/bin/env bash
# run_fuzz.sh [seconds] [fuzzer]: builds the codec fuzz targets with clang
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into build/fuzz,
# makes a small seed corpus with sox and ffmpeg, and fuzzes for the given time
# (default 30 s; a bounded smoke run that CI can afford).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
secs=${1:-30}
fuzzer=${2:-AacDecoderFuzz}
build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF >/dev/null
cmake --build "$build" --target "$fuzzer"
corpus="$build/corpus-$fuzzer"
mkdir -p "$corpus"
if [[ "$fuzzer" == AacDecoderFuzz && -z "$(ls -A "$corpus")" ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  i=0
  for spec in "1 44100 aac_low" "2 48000 aac_low" "2 44100 aac_main -aac_pred 1" "6 48000 aac_low"; do
    set -- $spec
    sox -R -D -n -r "$2" -c "$1" -b 16 "$tmp/s.wav" synth 0.3 sine 440 pinknoise gain -10 2>/dev/null
    ffmpeg -v error -y -i "$tmp/s.wav" -c:a aac -profile:a "$3" "${@:4}" -b:a 96k -strict experimental "$tmp/s.aac"
    # mode byte 0: ADTS stream
    { printf '\x00'; head -c 3000 "$tmp/s.aac"; } > "$corpus/seed$i"
    i=$((i + 1))
  done
fi
"$build/kestrel/media/codecs/fuzz/$fuzzer" -max_total_time="$secs" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
