#!/usr/bin/env bash
# A party of MEMBERS (default 3) talking at the same time, each member the
# real executable in agent mode under Wine with a screen, a PulseAudio and a
# Wine prefix of its own (so that every member's game is in front), all
# talking to kestrune-voiced through a UDP relay that holds each datagram
# 25 ms plus 0-40 ms each way and loses 2 % of them (bench/udp_relay.py).
# Each member speaks a tone of its own (2 s on, 1 s off, ROUNDS times) into
# its microphone; what every member's speaker plays is recorded.
# Reports, per member: the share of its 20 ms frames heard by the others;
# the mouth-to-ear delay (feed to playback, through both devices; median and
# 95th percentile); the agents' CPU idle (game in front, nobody talking) and
# talking, beside a reference measured in the same run: wave_floor.exe, which
# opens the same wave devices with the same buffers and waits on their
# events (Wine's own audio floor).
# PATH_MS="25 40 2" sets the relay's delay and jitter (ms, each way) and
# loss (percent, each way); "0 0 0" measures the floor of the devices.
#   bash bench/voice_party.sh [MEMBERS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
members=${1:-3}
rounds=${2:-8}
idle_seconds=15
cmake --preset native >/dev/null && cmake --build build/native --target kestrune-voiced >/dev/null
cmake --preset windows >/dev/null && cmake --build build/windows --target L2KestruneLauncher test_game wave_floor >/dev/null
out=$src/build/bench/voice-party
rm -rf "$out"
mkdir -p "$out"
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
pids=()
cleanup() {
  set +e
  # The members stop their own servers once told; the rest are ended.
  touch "$out/done"
  for _ in $(seq 1 50); do
    [ -z "$(jobs -rp)" ] && break
    sleep 0.2
    kill -0 "${pids[@]}" 2>/dev/null || break
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
}
trap cleanup EXIT

# One member's world: screen, sound server, Wine, the game in front and the
# agent; then, when told, its tone into the microphone while its speaker is
# recorded.
member() {
  local i=$1 freq=$2 dir=$out/m$1
  mkdir -p "$dir/client/system"
  source scripts/lib/wine.sh
  source scripts/lib/pulse.sh
  trap '{ stop_wine_session; stop_xvfb; stop_pulse; } 2>/dev/null' EXIT
  sox -n -r 16000 -c 1 -b 16 "$dir/tone.wav" synth 2 sine "$freq" vol 0.3 pad 0 1 repeat $((rounds - 1))
  start_pulse "$dir/pulse" >/dev/null
  wine_env "$dir"
  start_xvfb
  start_wine_session >/dev/null
  local client=$dir/client
  cp build/windows/bin/L2KestruneLauncher.exe "$client/"
  cp build/windows/bin/test_game.exe "$client/system/L2.exe"
  printf '[ZidazIdidu]\r\nEnabled=true\r\nPushToTalk=false\r\nInputGain=100\r\nOutputVolume=100\r\n' > "$client/system/Option.ini"
  printf '{"host": "127.0.0.1", "port": %d, "enabled": true}' "$(cat "$out/relay.port")" > "$client/system/ZidazIdiduClient.json"
  (cd "$client/system" && exec wine ./L2.exe) </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 100); do xdotool search --name '^Lineage II$' >/dev/null 2>&1 && break; sleep 0.1; done
  (cd "$client" && exec wine ./L2KestruneLauncher.exe --kestrune-voice-agent "$(winepath -w "$client")") \
    </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/agent.pid"
  for _ in $(seq 1 300); do grep -q 'Connected=True' "$client/system/ZidazIdiduRuntime.ini" 2>/dev/null && break; sleep 0.2; done
  grep -q 'Connected=True' "$client/system/ZidazIdiduRuntime.ini" 2>/dev/null || { echo "member $i did not connect" >&2; exit 1; }
  touch "$dir/ready"
  while [ ! -e "$out/go" ]; do sleep 0.05; done
  parec -d kestrune_speaker.monitor --rate=16000 --channels=1 --format=s16le --latency-msec=20 > "$dir/heard.raw" &
  local rec=$!
  date +%s.%N > "$dir/record.start"
  sleep 1
  date +%s.%N > "$dir/feed.start"
  pulse_feed "$dir/tone.wav"
  sleep 2
  kill "$rec"; wait "$rec" 2>/dev/null || true
  touch "$dir/finished"
  while [ ! -e "$out/done" ]; do sleep 0.2; done
}

# The reference first, alone: the same devices and buffers, nothing else.
(
  source scripts/lib/wine.sh
  source scripts/lib/pulse.sh
  trap '{ stop_wine_session; stop_xvfb; stop_pulse; } 2>/dev/null' EXIT
  start_pulse "$out/ref/pulse" >/dev/null
  wine_env "$out/ref"
  start_xvfb
  start_wine_session >/dev/null
  cp build/windows/bin/wave_floor.exe "$out/ref/"
  (cd "$out/ref" && exec wine ./wave_floor.exe $((idle_seconds + 4))) </dev/null >"$out/ref/floor.log" 2>&1 &
  floor=$!
  sleep 3
  a=$(ticks "$floor"); sleep "$idle_seconds"; b=$(ticks "$floor")
  echo "scale=2; 100 * ($b - $a) / $hz / $idle_seconds" | bc -l > "$out/ref/cpu"
  wait "$floor" || true
)
reference=$(cat "$out/ref/cpu")

build/native/bin/kestrune-voiced serve --key build/dev-keys/voice-private.pem --state "$out/voiced" \
  --listen 127.0.0.1:0 --port-file "$out/voiced.port" --allow-all --one-party </dev/null >/dev/null 2>"$out/voiced.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/voiced.port" ] && break; sleep 0.05; done
read -r path_delay path_jitter path_loss <<<"${PATH_MS:-25 40 2}"
python3 bench/udp_relay.py "$(cat "$out/voiced.port")" "$out/relay.port" "$path_delay" "$path_jitter" "$path_loss" \
  $((rounds * 3 + 300)) 2>"$out/relay.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/relay.port" ] && break; sleep 0.05; done

freqs=(500 900 1300 1700 2100 2500 2900 3300)
for i in $(seq 1 "$members"); do
  member "$i" "${freqs[$((i - 1))]}" > "$out/m$i.log" 2>&1 &
  pids+=($!)
done
for i in $(seq 1 "$members"); do
  for _ in $(seq 1 600); do [ -e "$out/m$i/ready" ] && break; sleep 0.2; done
  [ -e "$out/m$i/ready" ] || { echo "member $i did not start:" >&2; cat "$out/m$i.log" >&2; exit 1; }
done
sleep 3

agent_cpu() {  # mean CPU percent of one core of the agents over $1 seconds
  local a=() b=() i sum=0
  for i in $(seq 1 "$members"); do a+=("$(ticks "$(cat "$out/m$i/agent.pid")")"); done
  sleep "$1"
  for i in $(seq 1 "$members"); do b+=("$(ticks "$(cat "$out/m$i/agent.pid")")"); done
  for i in $(seq 0 $((members - 1))); do sum=$((sum + b[i] - a[i])); done
  echo "scale=2; 100 * $sum / $hz / $1 / $members" | bc -l
}
idle=$(agent_cpu "$idle_seconds")
touch "$out/go"
sleep 2
talking=$(agent_cpu $((rounds * 3 - 2)))
for i in $(seq 1 "$members"); do
  for _ in $(seq 1 300); do [ -e "$out/m$i/finished" ] && break; sleep 0.2; done
done

/usr/bin/python3 - "$out" "$members" "$rounds" "${freqs[@]:0:$members}" <<'PY'
import array, math, statistics, sys
out, members, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
freqs = [float(f) for f in sys.argv[4:]]
N = 320
def amp(block, hz):
    w = 2 * math.pi * hz / 16000
    c = 2 * math.cos(w); s1 = s2 = 0.0
    for x in block:
        s1, s2 = x + c * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0)) / len(block)
feed = [float(open(f"{out}/m{i}/feed.start").read()) for i in range(1, members + 1)]
heard_share, delays = {}, []
for listener in range(1, members + 1):
    rec = array.array('h', open(f"{out}/m{listener}/heard.raw", 'rb').read())
    start = float(open(f"{out}/m{listener}/record.start").read())
    blocks = [rec[k:k + N] for k in range(0, len(rec) - N + 1, N)]
    for speaker in range(1, members + 1):
        if speaker == listener: continue
        on = [amp(b, freqs[speaker - 1]) > 1500 for b in blocks]
        got = 0
        for r in range(rounds):
            # This round's tone, as fed, in the listener's recording's time.
            t0 = feed[speaker - 1] + 3 * r - start
            first = int(t0 / 0.02)
            window = on[max(first, 0):first + 25 + 100 + 25]  # up to 500 ms late, 2 s long
            onset = next((k for k, v in enumerate(window) if v), None)
            if onset is None: continue
            delays.append((max(first, 0) + onset) * 20 - t0 * 1000)
            got += sum(window[onset:onset + 100])
        heard_share.setdefault(speaker, []).append(got / (100 * rounds))
for s in sorted(heard_share):
    print(f"member {s} ({freqs[s - 1]:.0f} Hz): {100 * min(heard_share[s]):.1f} % of its frames heard by each other member (least)")
if delays:
    delays.sort()
    print(f"mouth to ear, feed to playback through both devices: median {statistics.median(delays):.0f} ms, "
          f"95th percentile {delays[int(0.95 * (len(delays) - 1))]:.0f} ms over {len(delays)} talks (goal: median under 150 ms)")
PY
echo "agents' CPU, game in front, nobody talking: $idle % of one core each (reference ${reference} %: goal at most 1.25 times)"
echo "agents' CPU, $members talking at once: $talking % of one core each (goal at most 2 times the reference)"
echo "path: ${path_delay} ms plus 0-${path_jitter} ms each way, ${path_loss} % lost each way"
grep -h . "$out/relay.log" || true
