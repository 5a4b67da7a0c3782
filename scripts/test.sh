#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build, then the sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
for kind in release sanitize; do
  echo "== $kind build"
  "$root/scripts/build.sh" "$kind"
  echo "== $kind tests"
  ctest --test-dir "$root/build/$kind" --output-on-failure -j "$jobs"
done
