#!/usr/bin/env bash
# fuzz_run.sh SECONDS MAX_LEN CORPUS FUZZER SEEDER [SEEDER ARGUMENTS...]
# Runs a libFuzzer target SECONDS long on the corpus folder CORPUS. A missing corpus is first
# written by SEEDER (its arguments, then the folder), into a temporary folder that becomes the
# corpus only when complete.
set -euo pipefail
seconds=$1 max_len=$2 corpus=$3 fuzzer=$4
shift 4
if [[ ! -d "$corpus" ]]; then
  rm -rf "$corpus.tmp"
  mkdir -p "$corpus.tmp"
  "$@" "$corpus.tmp"
  mv "$corpus.tmp" "$corpus"
fi
"$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 "$corpus"
