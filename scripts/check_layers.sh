#!/usr/bin/env bash
# check_layers.sh [root]: fails when a file of a lower layer includes one of a higher layer.
# Layers, lowest first: base/ (nothing of ours), gc/, host/, core/, then the virtual machine
# vm/; each may include only itself and what lies below it. The media engine stands apart
# and includes only itself. Tests may also use the tools' builders of test programs.
# Run by the build before the lower layers' libraries.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
declare -A allowed=(
  [base]="base"
  [gc]="base gc"
  [host]="base gc host"
  [core]="base gc host core"
  [vm]="base gc host core vm"
  [mediaengine]="mediaengine"
)
status=0
for layer in base gc host core vm mediaengine; do
  [[ -d $layer ]] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${hit#*:}")
    top=${target%%/*}
    [[ $target == */* ]] || continue            # a file beside the includer
    [[ " ${allowed[$layer]} " == *" $top "* ]] && continue
    [[ $top == "$layer" ]] && continue
    [[ $file == */tests/* && $top == tools ]] && continue
    echo "check_layers: $file includes $target, above its layer $layer/" >&2
    status=1
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' --include='*.h' --include='*.cpp' --include='*.in' "$layer" || true)
done
exit $status
