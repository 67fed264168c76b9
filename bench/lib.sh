# Shared helpers of the benchmark scripts. Source this file.

# best CMD...: the best wall time in seconds over three runs of CMD. When
# BEST_SETUP names a command, it runs untimed before each run.
best() {
  local b=
  for _ in 1 2 3; do
    [ -z "${BEST_SETUP:-}" ] || "$BEST_SETUP"
    local s e t
    s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}

# make_big_trees NEW OLD: 1 GiB in eight files of 128 MiB under NEW/system,
# and under OLD/system the same names holding 1,000 other bytes each.
make_big_trees() {
  mkdir -p "$1/system" "$2/system"
  local i
  for i in 1 2 3 4 5 6 7 8; do
    head -c $((128 * 1048576)) /dev/urandom > "$1/system/part$i.bin"
    head -c 1000 /dev/urandom > "$2/system/part$i.bin"
  done
}
