#!/usr/bin/env bash
# mp4_fuzz_seeds.sh FOLDER: writes seeds for the MP4 reader's fuzz target into FOLDER: small
# files that ffmpeg makes from its test pictures and tones (H.264 and AAC, MPEG-4 part 2 video,
# MP3 audio, a timed-text track; the movie box first and last), and one of them patched to describe
# millions of samples, and that one again with a description index that names none, so that its
# samples are all dropped.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '1\n00:00:00,000 --> 00:00:00,300\nA <i>cue</i>\n' > "$tmp/c.srt"
i=0
for spec in "-c:v libx264 -bf 2 -c:a aac -movflags +faststart" "-c:v libx264 -c:a libmp3lame" \
            "-c:v libx264 -profile:v baseline -an -use_editlist 0"; do
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=48x32:rate=10 -f lavfi -i sine=sample_rate=22050 \
    -i "$tmp/c.srt" -t 0.5 -map 0:v -map 1:a -map 2:s $spec -c:s mov_text "$tmp/s.mp4"
  cp "$tmp/s.mp4" "$corpus/seed$i.mp4"
  i=$((i + 1))
done
# A movie whose few bytes describe millions of samples: its video's samples all of one size, its
# first chunk of eight million of them; then its first sixteen million samples, of no description.
python3 - "$corpus/seed2.mp4" "$corpus/seed3.mp4" "$corpus/seed4.mp4" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
i = d.find(b"stsz")
d[i + 8:i + 12] = (1).to_bytes(4, "big")
i = d.find(b"stsc")
d[i + 16:i + 20] = (8000000).to_bytes(4, "big")
open(sys.argv[2], "wb").write(d)
d[i + 16:i + 24] = (16000000).to_bytes(4, "big") + (99).to_bytes(4, "big")
open(sys.argv[3], "wb").write(d)
PY
