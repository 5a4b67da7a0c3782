#!/usr/bin/env bash
# vtt_cue_fuzz_seeds.sh FOLDER: writes the WebVTT cue fuzz target's seeds into FOLDER: a document
# ffmpeg converts from a SubRip file of ours, and one with settings, comments, a timestamp map and
# cue text markup.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '1\n00:00:00,500 --> 00:00:01,250\nHello\n\n2\n00:00:02,000 --> 00:00:03,500\nTwo\nlines\n\n' > "$tmp/in.srt"
ffmpeg -nostdin -v error -y -i "$tmp/in.srt" -f webvtt "$corpus/ffmpeg.vtt"
printf 'WEBVTT\r\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\r\n\r\nNOTE a comment\n\nid\n00:01.000 --> 00:02.500 line:-1 position:30%% size:50%% align:start vertical:rl\n<v Roger>Hi &amp; <b>bold<i>x</i></b></v><00:01.500><ruby>k<rt>r</ruby> &nbsp;&lrm;&foo;\n00:03.000 --> 00:04.000\n<c.a.b>classes</c>\n' > "$corpus/markup.vtt"
