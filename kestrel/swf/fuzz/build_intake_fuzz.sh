#!/usr/bin/env bash
# Builds the movie intake's fuzz target with clang (libFuzzer, ASan, UBSan) into build/fuzz/
# (or the given folder) and, given a number of seconds, runs it that long on a corpus of
# movies written by the tests' SWF writer.
#   kestrel/swf/fuzz/build_intake_fuzz.sh [seconds [output folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${2:-"$root/build/fuzz"}
mkdir -p "$out"
CXX=${CXX:-clang++}
if ! command -v "$CXX" >/dev/null; then CXX=$(ls /usr/bin/clang++-* 2>/dev/null | head -1); fi
# Line tables keep the sanitizers' reports at file:line and cost a tenth less to compile than -g.
flags=(-std=c++20 -O1 -gline-tables-only -fno-sanitize-recover=undefined -I"$root")
# The intake plays into a real display list: the display-list, shape, raster and bitmap code
# and the core geometry it uses (3D matrices for projections), with the filters and bitmap data
# that cached surfaces use, the shader interpreter of shader fills, and the audio frame header
# reader that tells sound loads, with the sound mixer that sound tags play into and its MP3
# decoder; URL streams register their providers as identified objects,
# and data loads read UTF-16 text through the core text conversions (which bring the player's
# string and number text with them); placed text fields lay their text out with the movie's
# fonts or the host's device fonts; loads resolve and judge URLs with the network's security
# library.
sources=("$root"/kestrel/swf/*.cpp "$root"/kestrel/net/security/*.cpp "$root"/kestrel/net/IPAddress.cpp "$root"/kestrel/render/*.cpp "$root"/kestrel/render/displaylist/*.cpp
  "$root"/kestrel/render/shape/*.cpp "$root"/kestrel/text/field/*.cpp "$root"/kestrel/render/raster/*.cpp "$root"/kestrel/render/bitmap/*.cpp
  "$root"/kestrel/render/bitmapdata/*.cpp "$root"/kestrel/render/filters/*.cpp "$root"/kestrel/render/shader/*.cpp
  "$root"/kestrel/media/sound/*.cpp "$root"/kestrel/media/codecs/MP3*.cpp
  "$root"/kestrel/media/codecs/SoundDecompressor.cpp "$root"/kestrel/media/codecs/SoundPolyphaseFilter.cpp
  "$root"/core/SMATRIX.cpp "$root"/core/SRECT.cpp "$root"/core/FixedMath.cpp "$root"/core/MathUtils.cpp "$root"/core/MathShims.cpp
  "$root"/core/IntegerNoise.cpp "$root"/core/Matrix44.cpp
  "$root"/core/BackgroundWorkerPool.cpp "$root"/core/IdentifiedObject.cpp "$root"/core/PlatformCriticalSection.cpp "$root"/core/TextEncoding.cpp
  "$root"/core/UnicodeCaseMapping.cpp "$root"/core/KestrelString.cpp "$root"/core/NumberToText.cpp
  "$root"/core/DoubleDigitGenerator.cpp "$root"/core/BigUnsigned.cpp "$root"/core/ShortestDigitsFast.cpp
  "$root"/host/*.cpp "$root"/gc/*.cpp "$root"/base/*.cpp "$root"/kestrel/platform/host/Canvas.cpp "$root"/kestrel/platform/host/GuardedValue.cpp
  "$root"/kestrel/platform/host/DeviceFonts.cpp)
source "$root/scripts/fuzz_objects.sh"
cflags=(-fsanitize=fuzzer-no-link,address,undefined $(pkg-config --cflags cairo icu-uc fontconfig freetype2))
compile_objects "$out/intake_objects" "$root/kestrel/swf/fuzz/IntakeFuzz.cpp" "${sources[@]}"
"$CXX" -fsanitize=fuzzer,address,undefined "${objects[@]}" $(pkg-config --libs cairo icu-uc fontconfig freetype2) -ljpeg -lz -llzma -lcrypto \
  -o "$out/swf_intake_fuzz"
seconds=${1:-0}
[[ "$seconds" -gt 0 ]] || exit 0
corpus="$out/swf_intake_corpus"
if [[ ! -d "$corpus" ]]; then
  "$CXX" "${flags[@]}" "$root/kestrel/swf/fuzz/IntakeFuzzSeeds.cpp" "$root/kestrel/swf/tests/support/SwfBuilder.cpp" \
    "$root/kestrel/swf/tests/support/FontWriter.cpp" \
    -lz -llzma -o "$out/swf_intake_seeds"
  mkdir -p "$corpus.tmp"
  "$out/swf_intake_seeds" "$corpus.tmp"
  mv "$corpus.tmp" "$corpus"
fi
"$out/swf_intake_fuzz" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=10 "$corpus"
