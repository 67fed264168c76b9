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
