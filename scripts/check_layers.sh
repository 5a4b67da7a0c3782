#!/usr/bin/env bash
# check_layers.sh [root]: fails when a file includes one of a layer above its own, or when an
# area's library is made to link one above it (the DEPS of its kestrel_area call).
#
# The areas and their layers, lowest first. An area includes its own files and those of the
# layers below it, never those of its own layer or above; an area that names what it sees
# (the media engine and the work that stands on it) includes only those. The longest folder
# that holds a file names its area, so a sub-folder listed here is an area of its own; a file
# of these folders that lies in no listed area fails the check, and so does an include of one.
# A folder listed before its first file lands keeps its place. Tests may also use the tools'
# builders of test programs. docs/architecture.md ("Layers") tells why each area stands where.
#
# Run by the build before the libraries, so it is one grep and one awk pass over the includes
# and one over the build files (a shell loop over every include took 20 CPU-seconds on the
# build's critical path).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
# area                        layer  sees only
export KESTREL_LAYERS='
base                          1
gc                            2
host                          3
core                          4
vm                            5
swrender                      6
mediaengine/mp4               6      mediaengine/mp4
mediaengine                   6      mediaengine mediaengine/mp4
modules/text                  6      base gc host core mediaengine
mediaengine/captions          6      mediaengine modules/text
mediasdk                      6      mediaengine mediaengine/captions modules/text
kestrel/net                   7
kestrel/net/security          8
kestrel/net/rtmp              9
kestrel/media                 10
kestrel/platform/host         11
kestrel/platform/generic      11
kestrel/swf                   12
kestrel/net/storage           12
kestrel/debugger/telemetry    12
kestrel/text                  13
kestrel/render                14
kestrel/player                15
kestrel/debugger/profiler     15
kestrel/avm1                  16
kestrel/debugger              17
kestrel/api                   18
kestrel/stage3d               19
mediasdk/script               19
kestrel/stage3d/gl            20
kestrel/platform/mac          21
'
tops=()
for top in $(awk 'NF { sub(/\/.*/, "", $1); print $1 }' <<<"$KESTREL_LAYERS" | sort -u); do
  [[ -d $top ]] && tops+=("$top")
done
[[ ${#tops[@]} -gt 0 ]] || exit 0
{
  grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' --include='*.h' --include='*.cpp' --include='*.in' \
      "${tops[@]}" || true
  # Each kestrel_area call as one line: "=cmake folder words...".
  find "${tops[@]}" -name CMakeLists.txt -print0 | xargs -0 -r awk '
    FNR == 1 { inside = 0 }
    {
      line = $0; sub(/#.*/, "", line)
      if (!inside && line ~ /kestrel_area\(/) { inside = 1; call = ""; sub(/.*kestrel_area\(/, "", line) }
      if (inside) {
        done = index(line, ")") > 0
        sub(/\).*/, "", line)
        call = call " " line
        if (done) { dir = FILENAME; sub(/\/CMakeLists\.txt$/, "", dir); print "=cmake " dir call; inside = 0 }
      }
    }'
} | awk '
  BEGIN {
    n = split(ENVIRON["KESTREL_LAYERS"], rows, "\n")
    count = 0
    for (i = 1; i <= n; i++) {
      k = split(rows[i], w, " ")
      if (k < 2) continue
      area[++count] = w[1]; layer[w[1]] = w[2] + 0
      if (k > 2) { sees[w[1]] = " "; for (j = 3; j <= k; j++) sees[w[1]] = sees[w[1]] w[j] " " }
    }
    status = 0
  }
  # The listed area that holds a path: the longest folder of the list it lies in.
  function area_of(path,    i, best, a) {
    best = ""
    for (i = 1; i <= count; i++) {
      a = area[i]
      if ((path == a || index(path, a "/") == 1) && length(a) > length(best)) best = a
    }
    return best
  }
  function allowed(from, to) {
    if (from == to) return 1
    if (from in sees) return index(sees[from], " " to " ") > 0
    return layer[to] < layer[from]
  }
  function seen(a,    s) { s = sees[a]; sub(/ $/, "", s); return s }
  function fail(text) { printf "check_layers: %s\n", text > "/dev/stderr"; status = 1 }
  $1 == "=cmake" {
    # "=cmake folder NAME lib DEPS lib... OTHER_KEYWORD ..."
    from = area_of($2)
    if (from == "") { fail($2 "/CMakeLists.txt makes a library of a folder that lies in no layer"); next }
    for (i = 3; i < NF; i++) if ($i == "NAME") libarea[$(i + 1)] = from
    calls[++ncalls] = $0
    next
  }
  {
    # grep prints file:text; our file names hold no colon
    colon = index($0, ":")
    file = substr($0, 1, colon - 1)
    text = substr($0, colon + 1)
    target = text; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    if (index(target, "/") == 0) next            # a file beside the includer
    from = area_of(file)
    if (from == "") { if (!(file in unplaced)) fail(file " lies in no layer"); unplaced[file] = 1; next }
    to = area_of(target)
    if (to == "" && file ~ /\/tests\// && target ~ /^tools\//) next
    if (to != "" && allowed(from, to)) next
    if (to == "") fail(file " includes " target ", which lies in no layer")
    else if (from in sees) fail(file " includes " target ": " from "/ sees only" seen(from))
    else if (layer[to] == layer[from]) fail(file " includes " target ": " to "/ stands beside " from "/, not below it")
    else fail(file " includes " target ", above its layer " from "/")
  }
  END {
    for (c = 1; c <= ncalls; c++) {
      k = split(calls[c], w, " ")
      from = area_of(w[2]); deps = 0
      for (i = 3; i <= k; i++) {
        if (w[i] == "DEPS") { deps = 1; continue }
        if (w[i] ~ /^[A-Z_]+$/) { deps = 0; continue }
        if (!deps || !(w[i] in libarea)) continue
        if (allowed(from, libarea[w[i]])) continue
        if (from in sees) fail(w[2] "/CMakeLists.txt links " w[i] " (" libarea[w[i]] "/): " from "/ sees only" seen(from))
        else fail(w[2] "/CMakeLists.txt links " w[i] " (" libarea[w[i]] "/), not below its layer " from "/")
      }
    }
    exit status
  }'
