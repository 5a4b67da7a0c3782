#!/usr/bin/env bash
# Whole-process times of the benchmark programs: abcrun against node, start-up included,
# as a user meets them. Each program is assembled, then run RUNS times (default 5) in
# turn with its JavaScript twin (ours, node, ours, node...), the interpreter against
# `node --jitless` and compiled code (--jit=on) against `node`. Prints the median of each
# side's processor time (user + system) and the median and spread of the pairwise ratios.
#
#   bench/interp_vs_node/whole_process.sh BUILD_DIR [RUNS] [NAME...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: whole_process.sh BUILD_DIR [RUNS] [NAME...]}
shift
runs=5
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for js in "$here"/programs/*.js "$here"/../jit_vs_interp/programs/*.js; do names+=("$(basename "$js" .js)"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpu seconds (user + system) of one run of the command
cpu() { /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1 && awk '{ printf "%.3f", $1 + $2 }' "$work/t"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# "median min max" of the numbers on standard input
spread() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'; }

printf "%-16s %-8s %9s %9s %7s %13s\n" program mode "ours s" "node s" ratio "ratio spread"
for name in "${names[@]}"; do
  src="$here/programs/$name"
  [[ -f $src.abs ]] || src="$here/../jit_vs_interp/programs/$name"
  "$build/bin/abcasm" "$src.abs" -o "$work/$name.abc"
  for mode in off on; do
    if [[ $mode == off ]]; then node_args=(--jitless); else node_args=(); fi
    : >"$work/ours" ; : >"$work/node" ; : >"$work/ratio"
    for ((i = 0; i < runs; i++)); do
      a=$(cpu "$build/bin/abcrun" --jit=$mode "$work/$name.abc")
      b=$(cpu node "${node_args[@]}" "$src.js")
      echo "$a" >>"$work/ours"; echo "$b" >>"$work/node"
      awk -v a="$a" -v b="$b" 'BEGIN { print (b > 0 ? a / b : 0) }' >>"$work/ratio"
    done
    read -r m lo hi < <(spread <"$work/ratio")
    printf "%-16s %-8s %9s %9s %7s %13s\n" "$name" "jit=$mode" "$(median <"$work/ours")" "$(median <"$work/node")" "$m" "$lo-$hi"
  done
done
