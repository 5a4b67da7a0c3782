#!/usr/bin/env bash
# Installs what is missing, builds, and starts the player with the given arguments: a movie's
# path or URL plays it; no argument opens the player's window without a movie, from whose File
# menu (or by dropping a file on it) a movie is opened.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/bin/kestrel-player" "$@"
