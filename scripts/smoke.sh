#!/usr/bin/env bash
# smoke.sh <build dir>: starts each program of a build once and checks its answer.
set -euo pipefail
bin=${1:?usage: smoke.sh <build dir>}/bin
fail=0
expect() {  # expect <status> <program> [args...]
  local want=$1; shift
  local got=0
  "$@" </dev/null >/dev/null 2>&1 || got=$?
  if [[ $got -ne $want ]]; then
    echo "smoke: '$*' exited with $got, expected $want" >&2
    fail=1
  fi
}
expect 0 "$bin/kestrel-player" --version
expect 50 "$bin/daemon-unloader"
expect 255 "$bin/daemon-unloader" -none
expect 2 "$bin/abcasm"
expect 2 "$bin/swfshot"
exit $fail
