#!/usr/bin/env bash
# xml_fuzz_seeds.sh FOLDER: writes the XML tokenizer fuzz target's seeds into FOLDER: the MPDs
# ffmpeg's DASH muxer writes for a short clip (segment templates with and without a timeline)
# and a hand-written document with a declaration, DOCTYPE, comments, CDATA and references.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
clip="-f lavfi -i testsrc=size=32x24:rate=10 -t 2 -c:v libx264 -g 5 -x264-params log-level=error -f dash -seg_duration 0.5"
ffmpeg -nostdin -v error -y $clip "$tmp/timeline.mpd"
ffmpeg -nostdin -v error -y $clip -use_timeline 0 "$tmp/number.mpd"
cp "$tmp/timeline.mpd" "$tmp/number.mpd" "$corpus/"
printf '\xef\xbb\xbf<?xml version="1.0" encoding="ISO-8859-1"?>\n<!DOCTYPE MPD [<!ENTITY a "b">]>\n<!-- c -->\n<MPD a="1&amp;2" b=\x27&#65;\x27><BaseURL>  http://h/  x </BaseURL><![CDATA[raw &lt;]]><S t="0" d="10"/></MPD>\n' > "$corpus/hand.xml"
