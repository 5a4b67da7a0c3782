#!/usr/bin/env bash
# mp3_fuzz_seeds.sh FOLDER: writes the MP3 decoder fuzz target's seeds into FOLDER: a sweep made
# by sox, encoded by lame at several rates and modes, each after the target's two mode bytes.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -c 2 -b 16 "$tmp/a.wav" synth 0.3 sine 300-3000 gain -6
i=0
for opts in "-b 128" "-V 4" "-p -b 64" "--resample 22.05 -b 32" "--resample 8 -m m -b 8" "--resample 12 -m j -b 24"; do
  lame --quiet -t $opts "$tmp/a.wav" "$tmp/a.mp3"
  { printf '\x01\x03'; cat "$tmp/a.mp3"; } > "$corpus/seed$i"
  i=$((i + 1))
done
