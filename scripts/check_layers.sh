#!/usr/bin/env bash
# check_layers.sh [root]: fails when a file of a lower layer includes one of a higher layer.
# Layers, lowest first: base/ (nothing of ours), gc/, host/, core/, then the virtual machine
# vm/; each may include only itself and what lies below it. The media engine stands apart
# and includes only itself. Tests may also use the tools' builders of test programs.
# Run by the build before the lower layers' libraries, so it is one grep and one awk pass
# (a shell loop over every include took 20 CPU-seconds on the build's critical path).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
layers=()
for layer in base gc host core vm mediaengine; do
  [[ -d $layer ]] && layers+=("$layer")
done
[[ ${#layers[@]} -gt 0 ]] || exit 0
grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' --include='*.h' --include='*.cpp' --include='*.in' \
    "${layers[@]}" | awk '
  BEGIN {
    allowed["base"] = " base "
    allowed["gc"] = " base gc "
    allowed["host"] = " base gc host "
    allowed["core"] = " base gc host core "
    allowed["vm"] = " base gc host core vm "
    allowed["mediaengine"] = " mediaengine "
    status = 0
  }
  {
    # grep prints file:text; our file names hold no colon
    colon = index($0, ":")
    file = substr($0, 1, colon - 1)
    text = substr($0, colon + 1)
    layer = file; sub(/\/.*/, "", layer)
    target = text; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    if (index(target, "/") == 0) next            # a file beside the includer
    top = target; sub(/\/.*/, "", top)
    if (index(allowed[layer], " " top " ") > 0) next
    if (file ~ /\/tests\// && top == "tools") next
    printf "check_layers: %s includes %s, above its layer %s/\n", file, target, layer > "/dev/stderr"
    status = 1
  }
  END { exit status }'
