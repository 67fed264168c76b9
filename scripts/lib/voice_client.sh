# A client folder's game (the stand-in) in front and its voice agent, under
# the Wine session already started. Source this file.
#
#   start_game_and_agent CLIENT ERR_FILE
#       starts CLIENT/system/L2.exe (its output to game.err beside ERR_FILE),
#       waits for its window, starts the agent for CLIENT (its standard error
#       to ERR_FILE) and waits until the agent says it is connected; sets
#       game_pid and agent_pid; false when the game showed no window within
#       30 s or the agent did not connect within 40 s.
start_game_and_agent() {
  local client=$1 err=$2
  (cd "$client/system" && exec wine ./L2.exe) </dev/null >"$(dirname "$err")/game.err" 2>&1 &
  game_pid=$!
  for _ in $(seq 1 300); do xdotool search --name '^Lineage II$' >/dev/null 2>&1 && break; sleep 0.1; done
  xdotool search --name '^Lineage II$' >/dev/null 2>&1 || { echo "the game showed no window"; return 1; }
  (cd "$client" && exec wine ./L2KestruneLauncher.exe --kestrune-voice-agent "$(winepath -w "$client")") \
    </dev/null >/dev/null 2>"$err" &
  agent_pid=$!
  local runtime=$client/system/ZidazIdiduRuntime.ini
  for _ in $(seq 1 200); do grep -q 'Connected=True' "$runtime" 2>/dev/null && break; sleep 0.2; done
  grep -q 'Connected=True' "$runtime" 2>/dev/null
}
