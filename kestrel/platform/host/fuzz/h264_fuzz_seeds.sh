#!/usr/bin/env bash
# h264_fuzz_seeds.sh FOLDER: writes the H.264 fuzz target's seeds into FOLDER: short x264
# streams (baseline, main with B-frames, high with slices) made by ffmpeg, their FLV video tag
# bodies each behind a 2-byte length, after the target's mode byte.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
i=0
for opts in "-profile:v baseline" "-profile:v main -bf 2" "-profile:v high -x264-params slices=3"; do
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 6 -c:v libx264 -pix_fmt yuv420p \
    $opts "$tmp/s.flv"
  for mode in 0 1 2; do
    python3 - "$tmp/s.flv" "$corpus/seed$i" "$mode" <<'PY'
import struct, sys
flv = open(sys.argv[1], 'rb').read()
out = bytearray([int(sys.argv[3])])
at = 13
while at + 11 <= len(flv):
    size = int.from_bytes(flv[at + 1:at + 4], 'big')
    if flv[at] == 9 and size < 65536:
        out += struct.pack('>H', size) + flv[at + 11:at + 11 + size]
    at += 11 + size + 4
open(sys.argv[2], 'wb').write(out)
PY
    i=$((i + 1))
  done
done
