# The table runner of the operator tools' command-line tests. Source it.
#
# run_cli_cases TOOL: runs TOOL with the arguments of every entry of the
# `cases` array ("STATUS|TEXT|ARGUMENTS": the exit status and a text the
# output must hold) and adds each mismatch to `failures`, saying why.
run_cli_cases() {
  local tool=$1 name c want text args out got
  name=$(basename "$tool")
  for c in "${cases[@]}"; do
    IFS='|' read -r want text args <<<"$c"
    # shellcheck disable=SC2086
    out=$("$tool" $args 2>&1)
    got=$?
    if [ "$got" != "$want" ] || [[ "$out" != *"$text"* ]]; then
      echo "FAIL: $name $args"
      echo "  want status $want and '$text'; got status $got:"
      printf '%s\n' "$out" | sed 's/^/    /'
      failures=$((failures + 1))
    fi
  done
}
