# Waiting for a state rather than for a while. Source this file.
#
#   within SECONDS COMMAND...  true once COMMAND succeeds, tried every 0.1 s
#                              for at most SECONDS (whole seconds)
within() {
  local deadline=$(($(date +%s%3N) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(date +%s%3N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
