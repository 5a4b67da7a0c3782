#!/usr/bin/env bash
# Installs what is missing, builds the optimized programs (build/programs: the player, swfshot,
# abcrun, abcasm, daemon-unloader and the benchmarks, no tests) and starts the player with the
# given arguments: a movie's path or URL plays it; no argument opens the player's window without
# a movie, from whose File menu (or by dropping a file on it) a movie is opened. On a machine
# without a display, given nothing, it says how to play a movie there and exits 0 once the player
# has started and answered; with arguments they go to the player as given (a movie alone needs a
# window: the player says so and exits 69).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" programs
player="$root/build/programs/bin/kestrel-player"
if [[ $# -eq 0 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  "$player" --version
  cat <<EOF
play.sh: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset). Without a window:
  scripts/play.sh --headless --verbose MOVIE.swf      plays it, printing its header and tags
  $root/build/programs/bin/swfshot MOVIE.swf OUTDIR   writes its frames as PNG files
EOF
  exit 0
fi
exec "$player" "$@"
