#!/usr/bin/env bash
# The voice agent's CPU time while a conversation runs both ways, under Wine
# with a private PulseAudio: the player speaks without pause (voice
# activation) and a scripted party member speaks from the server, for
# SECONDS (default 60). Baseline in the same run: the same agent connected
# but silent for as long. The times are the agent process's own accounting
# (user + system, /proc/PID/stat). Goal: under 2 % of one core.
#   bash bench/voice_agent.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
seconds=${1:-60}
cmake --preset native >/dev/null && cmake --build build/native --target kestrune-voiced >/dev/null
cmake --preset windows >/dev/null && cmake --build build/windows --target L2KestruneLauncher test_game >/dev/null
out=$src/build/bench/voice-agent
mkdir -p "$out"
source scripts/lib/wine.sh
source scripts/lib/pulse.sh
voiced_pid=
cleanup() {
  set +e
  { stop_wine_session; for p in ${game_pid:-} ${agent_pid:-}; do wait "$p"; done; } 2>/dev/null
  stop_xvfb
  [ -n "$voiced_pid" ] && { kill "$voiced_pid" 2>/dev/null; wait "$voiced_pid" 2>/dev/null; }
  stop_pulse
}
trap cleanup EXIT

rm -rf "$out/client" "$out/voiced"
mkdir -p "$out/client/system" "$out/voiced"
espeak-ng -v en -s 140 -w "$out/raw.wav" \
  "The quick brown fox jumps over the lazy dog while the party gathers at the gate of Giran." 2>/dev/null
sox "$out/raw.wav" -r 16000 -c 1 -b 16 "$out/speech.wav" norm -3
start_pulse "$out/pulse"
build/native/bin/kestrune-voiced serve --key build/dev-keys/voice-private.pem --state "$out/voiced/state" \
  --listen 127.0.0.1:0 --port-file "$out/voiced/port" --allow-all --one-party \
  </dev/null >/dev/null 2>"$out/voiced/server.log" &
voiced_pid=$!
for _ in $(seq 1 100); do [ -s "$out/voiced/port" ] && break; sleep 0.05; done

wine_env "$out"
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/L2Kestrune
start_xvfb
start_wine_session
client=$out/client
cp build/windows/bin/L2KestruneLauncher.exe "$client/"
cp build/windows/bin/test_game.exe "$client/system/L2.exe"
printf '[ZidazIdidu]\r\nPushToTalk=false\r\n' > "$client/system/Option.ini"
printf '{"host": "127.0.0.1", "port": %d, "enabled": true}' "$(cat "$out/voiced/port")" > "$client/system/ZidazIdiduClient.json"
(cd "$client/system" && exec wine ./L2.exe) </dev/null >/dev/null 2>&1 &
game_pid=$!
for _ in $(seq 1 100); do xdotool search --name '^Lineage II$' >/dev/null 2>&1 && break; sleep 0.1; done
(cd "$client" && exec wine ./L2KestruneLauncher.exe --kestrune-voice-agent "$(winepath -w "$client")") \
  </dev/null >/dev/null 2>&1 &
agent_pid=$!
for _ in $(seq 1 200); do grep -q 'Connected=True' "$client/system/ZidazIdiduRuntime.ini" 2>/dev/null && break; sleep 0.2; done
grep -q 'Connected=True' "$client/system/ZidazIdiduRuntime.ini" || { echo "the agent did not connect" >&2; exit 1; }
sleep 3

ticks() { awk '{print $14 + $15}' "/proc/$agent_pid/stat"; }
hz=$(getconf CLK_TCK)
cpu_over() {  # CPU percent of one core over $1 seconds
  local a b
  a=$(ticks); sleep "$1"; b=$(ticks)
  echo "scale=2; 100 * ($b - $a) / $hz / $1" | bc -l
}
idle=$(cpu_over "$seconds")
# Now both ways: the member on the server's side, the player on the microphone.
kill "$voiced_pid"; wait "$voiced_pid" 2>/dev/null || true
build/native/bin/kestrune-voiced serve --key build/dev-keys/voice-private.pem --state "$out/voiced/state" \
  --listen "127.0.0.1:$(cat "$out/voiced/port")" --allow-all --one-party --play-wav "$out/speech.wav" --play-as Borin \
  </dev/null >/dev/null 2>>"$out/voiced/server.log" &
voiced_pid=$!
for _ in $(seq 1 150); do grep -q 'Connected=True' "$client/system/ZidazIdiduRuntime.ini" 2>/dev/null && \
  [ "$(grep -c 'session for' "$out/voiced/server.log")" -ge 2 ] && break; sleep 0.2; done
( end=$((SECONDS + seconds + 5)); while [ $SECONDS -lt $end ]; do pulse_feed "$out/speech.wav"; done ) &
feeder=$!
sleep 2
talking=$(cpu_over "$seconds")
kill "$feeder" 2>/dev/null || true
sleep 2  # the player's last stretch ends and is logged
frames=$( (grep -o 'ended after [0-9]* frames' "$out/voiced/server.log" || true) | awk '{s += $3} END {print s + 0}')
printf 'baseline, agent connected and silent: %s %% of one core over %d s\n' "$idle" "$seconds"
printf 'conversation both ways: %s %% of one core over %d s (goal < 2 %%); %d frames from the player reached the server\n' \
  "$talking" "$seconds" "$frames"
