#!/usr/bin/env bash
# parser_fuzz_seeds.sh KIND FOLDER: writes the seeds of a container parser's fuzz target (KIND:
# ts, mp4, flv, audio, vtt or any) into FOLDER: short streams ffmpeg makes from its own test
# sources, each led by the byte that chooses the size of the pieces (0: whole, 11: 176 bytes).
set -euo pipefail
kind=$1 corpus=$2
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
# inputs, then -t and the codecs
video="-f lavfi -i testsrc=size=32x24:rate=10"
audio="-f lavfi -i sine=sample_rate=8000"
x264="-c:v libx264 -g 3 -bf 1 -x264-params log-level=error"
case "$kind" in
  ts|any)
    ff $video $audio -t 0.5 $x264 -c:a aac -b:a 16k -f mpegts "$tmp/both.ts"
    ff $audio -t 0.5 -c:a ac3 -b:a 64k -f mpegts "$tmp/ac3.ts"
    ff $video -t 0.5 $x264 -f mpegts -output_ts_offset 95443 "$tmp/wrap.ts" ;;&
  mp4|any)
    ff $video $audio -t 0.5 $x264 -c:a aac -b:a 16k "$tmp/plain.mp4"
    ff $video $audio -t 0.5 $x264 -c:a aac -b:a 16k -movflags frag_keyframe+empty_moov+default_base_moof "$tmp/frag.mp4"
    ff $audio -t 0.5 -c:a aac -b:a 16k -metadata title=Seed "$tmp/audio.m4a"
    # Encrypted, with the IVs and subsample maps in "senc", in another box and in the media data
    # (of the movie, and of each fragment).
    cenc="-encryption_scheme cenc-aes-ctr -encryption_key 00112233445566778899aabbccddeeff"
    cenc="$cenc -encryption_kid 0102030405060708090a0b0c0d0e0f10"
    ff $video $audio -t 0.5 $x264 -c:a aac -b:a 16k $cenc "$tmp/cenc.mp4"
    ff $video $audio -t 0.5 $x264 -c:a aac -b:a 16k $cenc -movflags frag_keyframe+empty_moov+default_base_moof \
      -f mp4 "$tmp/no-ivs.frag"
    python3 "$(dirname "$0")/mp4_aux_layouts.py" "$tmp/cenc.mp4" "$tmp/cenc" "$tmp/no-ivs.frag" "$tmp/cenc-frag-in-mdat.mp4"
    rm "$tmp/no-ivs.frag" ;;&
  flv|any)
    ff $video $audio -t 0.5 $x264 -c:a aac -b:a 16k -f flv "$tmp/both.flv"
    ff $audio -t 0.5 -ar 22050 -c:a libmp3lame -b:a 32k -f flv "$tmp/mp3.flv" ;;&
  audio|any)
    ff $audio -t 0.5 -c:a aac -b:a 16k -f adts "$tmp/a.aac"
    ff $audio -t 0.5 -c:a ac3 -b:a 64k -f ac3 "$tmp/a.ac3"
    ff $audio -t 0.5 -c:a eac3 -b:a 64k -f eac3 "$tmp/a.eac3"
    ff $audio -t 0.5 -c:a libmp3lame -b:a 16k -id3v2_version 4 "$tmp/a.mp3" ;;&
  vtt|any)
    printf 'WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\nNOTE a comment\n\n1\n00:00:01.000 --> 00:00:02.500 line:0 align:start\n<v Ann>Hello <b>there</b></v>\n\n00:03.000 --> 00:04.000\nSecond\n' > "$tmp/a.vtt"
    # A TTML file, which the same parser reads (ffmpeg's, from the cues above).
    ff -i "$tmp/a.vtt" -f ttml "$tmp/a.ttml" ;;
esac
for f in "$tmp"/*; do
  name=$(basename "$f")
  { printf '\x00'; head -c 30000 "$f"; } > "$corpus/whole-$name"
  { printf '\x0b'; head -c 30000 "$f"; } > "$corpus/pieces-$name"
done
