# Sourced by the fuzz-target build scripts. compile_objects OBJDIR SOURCE... compiles each
# source on its own (in parallel, one job per core, skipping objects newer than their source
# and than every header of the tree, so that a changed layout never links with stale objects)
# with "${flags[@]}" and "${cflags[@]}" and sets objects=() to the results. A single compiler
# call over every source ran on one core and, on a busy machine, outlasted the test's limit.
compile_objects() {
  local objdir=$1 src obj rc fail=0 max
  shift
  max=$(nproc)
  mkdir -p "$objdir"
  local newest
  newest=$(find "$root"/base "$root"/gc "$root"/host "$root"/core "$root"/kestrel -name '*.h' -printf '%T@ %p\n' |
    sort -n | tail -1 | cut -d' ' -f2-)
  objects=()
  for src in "$@"; do
    obj="$objdir/$(echo "${src#"$root"/}" | tr / _).o"
    objects+=("$obj")
    [[ "$obj" -nt "$src" && "$obj" -nt "$newest" ]] && continue
    "$CXX" "${flags[@]}" "${cflags[@]}" -c "$src" -o "$obj" &
    while (($(jobs -rp | wc -l) >= max)); do
      wait -n && rc=0 || rc=$?
      ((rc == 0)) || fail=1
    done
  done
  while :; do
    wait -n && rc=0 || rc=$?
    ((rc == 127)) && break
    ((rc == 0)) || fail=1
  done
  ((fail == 0)) || { echo "compile_objects: a source failed to compile" >&2; return 1; }
}
