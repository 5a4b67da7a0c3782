#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail

packages=(
  # toolchain; the sanitizer build's reports take function names from the compiler's own
  # llvm-symbolizer (llvm-14), which clang without its recommended packages leaves out
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev llvm-14 lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libgc-dev nodejs
  # libraries the player links
  libicu-dev libssl-dev zlib1g-dev liblzma-dev libspeex-dev libspeexdsp-dev libpcre2-dev libjpeg-dev libjxr-dev
  libcairo2-dev libgtk-3-dev libpng-dev libcurl4-openssl-dev
  # the display's colour profile
  liblcms2-dev
  # device fonts of text fields; the font engine's tests read the fonts Debian ships and compare
  # with FreeType
  libfontconfig-dev libfreetype-dev fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-noto-cjk libharfbuzz-bin
  # the caption fonts the media engine carries (URW base 35, with DejaVu Sans Mono above)
  fonts-urw-base35
  # sound output
  libsdl2-dev
  # OpenGL presentation: Mesa's desktop GL through EGL (software rasterizer in tests)
  libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
  # the windowed player's tests run it on an X server of their own, some under a window manager;
  # the desktop entry is checked with the desktop's own validator against its type database, and
  # the icon (SVG) is read through the image loader the toolkit uses
  xvfb xdotool openbox desktop-file-utils shared-mime-info librsvg2-common
  # independent GLSL compiler the generated shaders are checked with
  glslang-tools
  # printing's PDF pages read back as pictures
  poppler-utils
  # fixture makers
  ffmpeg sox libsox-fmt-all lame
  # the streaming server the RTMP client's tests play from and publish to (started by each test on a
  # port of its own; the package's own service is left stopped)
  nginx-light libnginx-mod-rtmp
  # the TURN server the RTMFP relay's tests allocate on (started by each test on a loopback port of
  # its own with long-term credentials; the package's own service is left stopped)
  coturn
  # independent references the media engine tests compare against (command-line openssl, urllib.parse);
  # the TLS socket tests make certificates with openssl req and talk to openssl s_server
  openssl python3
  # independent disassembler the JIT's emitter tests decode generated code with
  capstone-tool libcapstone-dev
  # references the image decoders' tests and benchmarks compare against (giflib, pixman; libpng above)
  libgif-dev libpixman-1-dev
  # JPEG and GIF files as another program writes them (progressive, CMYK, interlaced, animated)
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
