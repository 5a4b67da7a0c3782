#!/usr/bin/env bash
# ci_cost.sh <build dir> [every]: estimates the CPU time (user+sys) a build takes with an
# empty compiler cache, by compiling every Nth of its compile commands (default 8) with the
# cache off and scaling up. Links and code generation steps are not counted.
set -euo pipefail
dir=${1:?usage: ci_cost.sh <build dir> [every]}
every=${2:-8}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ninja -C "$dir" -t commands all | grep -E ' -c [^ ]+\.(cpp|c|cxx)$' | sort -u > "$tmp/all"
total=$(wc -l < "$tmp/all")
awk -v n="$every" 'NR % n == 1' "$tmp/all" > "$tmp/sample"
taken=$(wc -l < "$tmp/sample")
cpu=0
while IFS= read -r cmd; do
  cmd=$(sed -E -e 's#(^| )/usr/bin/ccache #\1#' -e "s# -o [^ ]+# -o $tmp/x.o#" -e "s# -MF [^ ]+# -MF $tmp/x.d#" <<<"$cmd")
  t=$( { cd "$dir" && CCACHE_DISABLE=1 /usr/bin/time -f '%U %S' bash -c "$cmd" >/dev/null 2>"$tmp/err"; } 2>&1; tail -1 "$tmp/err")
  cpu=$(awk -v a="$cpu" -v t="$t" 'BEGIN { split(t, p, " "); print a + p[1] + p[2] }')
done < "$tmp/sample"
awk -v c="$cpu" -v n="$taken" -v t="$total" 'BEGIN {
  printf "%d compile commands, %d compiled: %.0f s CPU; estimated for all: %.1f CPU-minutes\n", t, n, c, c * t / n / 60 }'
