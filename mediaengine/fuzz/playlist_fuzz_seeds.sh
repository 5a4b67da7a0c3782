#!/usr/bin/env bash
# playlist_fuzz_seeds.sh FOLDER: writes the playlist fuzz target's seeds into FOLDER: the playlists
# ffmpeg writes for a short clip (TS and fMP4 segments, byte ranges, AES-128 keys, program date
# times, a master playlist), each led by the byte that picks master, keep-query and rendition
# type, a hand-written master playlist with renditions and I-frame streams, and a media playlist
# whose segment times pass the int64 range.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
clip="-f lavfi -i testsrc=size=32x24:rate=10 -t 2 -c:v libx264 -g 5 -x264-params log-level=error -f hls -hls_time 0.5 -hls_list_size 0"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff $clip "$tmp/ts.m3u8"
ff $clip -hls_segment_type fmp4 "$tmp/fmp4.m3u8"
ff $clip -hls_flags single_file+program_date_time+discont_start "$tmp/single.m3u8"
printf '0123456789abcdef' > "$tmp/k.bin"
printf 'https://keys.example/k.bin\n%s\n000102030405060708090a0b0c0d0e0f\n' "$tmp/k.bin" > "$tmp/keyinfo"
ff $clip -hls_key_info_file "$tmp/keyinfo" "$tmp/aes.m3u8"
ff -f lavfi -i testsrc=size=32x24:rate=10 -t 1 -map 0:v -map 0:v -c:v libx264 -x264-params log-level=error \
  -f hls -master_pl_name master.m3u8 -var_stream_map 'v:0 v:1' "$tmp/v%v.m3u8"
cat > "$tmp/hand.m3u8" <<'PLAYLIST'
#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,URI="a/en.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="sub",NAME="Deutsch",LANGUAGE="de",URI="s/de.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=1280000,RESOLUTION=640x360,CODECS="avc1.42c01e,mp4a.40.2",AUDIO="aud",SUBTITLES="sub"
low/index.m3u8
#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=86000,URI="low/iframe.m3u8"
#EXT-X-START:TIME-OFFSET=-12.5,PRECISE=YES
#EXT-X-CUE-OUT:DURATION=30
#EXT-X-DATERANGE:ID="ad",START-DATE="2026-12-29T10:00:00Z"
#EXT-X-MARKER:TYPE=PrerollPodBegin
#EXT-X-I-FRAMES-ONLY
#EXT-X-MAP:URI="init.mp4",BYTERANGE="720@0"
#EXT-X-BYTERANGE:1000@1000
#EXTINF:2.0,
seg.ts
#EXT-X-MEDIA-TIME:3.5
#EXT-X-ENDLIST
PLAYLIST
# Segment times that add up past the int64 range (a crash the fuzzer found).
printf '#EXTM3U\n#EXT-X-MEDIA-TIME:9000000000\n#EXTINF:9200000000,\na.ts\n#EXTINF:9200000000,\nb.ts\n#EXTINF:1,\nc.ts\n' > "$tmp/far.m3u8"
for f in "$tmp"/*.m3u8; do
  name=$(basename "$f" .m3u8)
  { printf '\x00'; cat "$f"; } > "$corpus/media-$name"
  { printf '\x07'; cat "$f"; } > "$corpus/master-$name"
done
