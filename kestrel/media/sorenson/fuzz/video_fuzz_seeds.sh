#!/usr/bin/env bash
# video_fuzz_seeds.sh CODEC FOLDER: writes seeds for a video decoder fuzz target into FOLDER:
# short streams that ffmpeg's encoder of CODEC (flv; screen: flashsv and flashsv2) makes from its
# test pictures, each frame after a two-byte length; the Sorenson target's seeds begin with its
# mode byte.
set -euo pipefail
codec=$1 corpus=$2
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
i=0
codecs=$codec
[[ "$codec" == screen ]] && codecs="flashsv flashsv2"
for codec in $codecs; do
for spec in "testsrc2 176x144 -q:v 4" "testsrc 100x50 -flags +mv4" "smptebars 320x240 -q:v 20" "testsrc2 64x48 -g 3"; do
  set -- $spec
  opts="${*:3}"
  [[ "$codec" == flv ]] || opts="-g 4"
  ffmpeg -nostdin -v error -y -f lavfi -i "$1=size=$2:rate=10" -frames:v 6 -c:v "$codec" $opts "$tmp/s.flv"
  python3 - "$tmp/s.flv" "$corpus/seed$i" "$codec" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(b'\x00' if sys.argv[3] == 'flv' else b'')
at = int.from_bytes(data[5:9], 'big') + 4
while at + 11 <= len(data):
    size = int.from_bytes(data[at + 1:at + 4], 'big')
    body = data[at + 11:at + 11 + size]
    if data[at] == 9 and len(body) > 1:
        frame = body[1:] if sys.argv[3] == 'flv' else body
        out += len(frame).to_bytes(2, 'big') + frame
    at += 11 + size + 4
open(sys.argv[2], 'wb').write(out)
PY
  i=$((i + 1))
done
done
