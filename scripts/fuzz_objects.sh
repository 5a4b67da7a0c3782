# Sourced by the fuzz-target build scripts. compile_objects OBJDIR SOURCE... compiles each
# source on its own (in parallel, one job per core, skipping objects newer than their source and
# every header it included) with "${flags[@]}" and "${cflags[@]}" and sets objects=() to the
# results. A single compiler call over every source ran on one core and, on a busy machine,
# outlasted the test's limit.

# True when OBJ exists and is newer than everything its dependency file lists.
object_is_current() {
  local obj=$1 dep
  [[ -f "$obj" && -f "$obj.d" ]] || return 1
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d"); do
    [[ "$dep" -nt "$obj" ]] && return 1
  done
  return 0
}

compile_objects() {
  local objdir=$1 src obj rc fail=0 max
  shift
  max=$(nproc)
  mkdir -p "$objdir"
  objects=()
  for src in "$@"; do
    obj="$objdir/$(echo "${src#"$root"/}" | tr / _).o"
    objects+=("$obj")
    object_is_current "$obj" && continue
    "$CXX" "${flags[@]}" "${cflags[@]}" -MMD -MF "$obj.d" -c "$src" -o "$obj" &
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
