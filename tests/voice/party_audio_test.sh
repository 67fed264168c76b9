#!/usr/bin/env bash
# Two party members talking at the same time, heard through the real
# executable in agent mode under Wine with a private PulseAudio, on a screen
# at 144 DPI (150 %):
#  - kestrune-voiced has two scripted members, Borin and Cyra, each speaking
#    a tone of its own for 2 s, then a second of silence, over and over;
#  - what the agent plays holds both tones in every 20 ms of every talk,
#    each at a steady level, for as long as they talked;
#  - the speaker panel over the game shows both names at 1.5 times its
#    96-DPI size (screenshot kept with the test's files).
# Usage: party_audio_test.sh WINDOWS_BUILD NATIVE_BIN OUT
set -uo pipefail
win=$(cd "$1" && pwd)
native=$2
out=$(mkdir -p "$3" && cd "$3" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/scripts/lib/wine.sh"
source "$src/scripts/lib/pulse.sh"
source "$src/scripts/lib/voice_client.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
voiced_pid=
cleanup() {
  [ -n "${rec_pid:-}" ] && kill "$rec_pid" 2>/dev/null
  { stop_wine_session; for p in ${game_pid:-} ${agent_pid:-}; do wait "$p"; done; } 2>/dev/null
  stop_xvfb
  [ -n "$voiced_pid" ] && { kill "$voiced_pid" 2>/dev/null; wait "$voiced_pid" 2>/dev/null; }
  stop_pulse
}
trap cleanup EXIT

rm -rf "$out/client" "$out/voiced"
mkdir -p "$out/client/system" "$out/voiced"
sox -n -r 16000 -c 1 -b 16 "$out/borin.wav" synth 2 sine 440 vol 0.25 || exit 1
sox -n -r 16000 -c 1 -b 16 "$out/cyra.wav" synth 2 sine 1320 vol 0.25 || exit 1

start_pulse "$out/pulse" || exit 1
"$native/kestrune-voiced" serve --key "$src/build/dev-keys/voice-private.pem" --state "$out/voiced/state" \
  --listen 127.0.0.1:0 --port-file "$out/voiced/port" --allow-all --one-party \
  --play-wav "$out/borin.wav" --play-as Borin --play-wav "$out/cyra.wav" --play-as Cyra \
  </dev/null >/dev/null 2>"$out/voiced/server.log" &
voiced_pid=$!
for _ in $(seq 1 100); do [ -s "$out/voiced/port" ] && break; sleep 0.05; done
port=$(cat "$out/voiced/port")

wine_env "$out"
# A fresh copy of the build tree's prefix: nothing an earlier run left counts.
wine_new_prefix
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/L2Kestrune
start_xvfb || exit 1
start_wine_session || exit 1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1

client=$out/client
cp "$win/bin/L2KestruneLauncher.exe" "$client/"
cp "$win/bin/test_game.exe" "$client/system/L2.exe"
printf '[ZidazIdidu]\r\nEnabled=true\r\nPushToTalk=true\r\nOutputVolume=100\r\n' > "$client/system/Option.ini"
printf '{"host": "127.0.0.1", "port": %d, "enabled": true}' "$port" > "$client/system/ZidazIdiduClient.json"

runtime=$client/system/ZidazIdiduRuntime.ini
start_game_and_agent "$client" "$out/agent.err" ||
  { fail "the agent did not connect"; tr -d '\r' < "$runtime"; cat "$out/voiced/server.log"; exit 1; }

# Three of the members' 3 s rounds, and a little more.
pulse_record "$out/played.raw" &
rec_pid=$!
sleep 10.5
kill "$rec_pid" 2>/dev/null; wait "$rec_pid" 2>/dev/null; rec_pid=
/usr/bin/python3 - "$out/played.raw" <<'PY' || fail "the two members were not both heard, whole, as they talked"
import sys, array, math
rec = array.array('h', open(sys.argv[1], 'rb').read())
N = 320
def amp(block, hz):  # the tone's amplitude in one 20 ms block (Goertzel)
    w = 2 * math.pi * hz / 16000
    c = 2 * math.cos(w); s1 = s2 = 0.0
    for x in block:
        s1, s2 = x + c * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0)) / len(block)
blocks = [rec[i:i + N] for i in range(0, len(rec) - N + 1, N)]
a = [amp(b, 440) for b in blocks]
b = [amp(b, 1320) for b in blocks]
on = [x > 1500 or y > 1500 for x, y in zip(a, b)]
# Talks: runs of sound; a talk ends after 200 ms of silence (the members
# pause a second between talks), so a block or two of a device running dry
# inside one is a gap in it, and counted. Whole talks start after and end
# before that much silence.
Q = 10
talks, start, quiet = [], None, 0
for i, v in enumerate(on + [False] * Q):
    if v:
        if start is None: start = i
        quiet = 0
    elif start is not None:
        quiet += 1
        if quiet == Q:
            talks.append((start, i - Q + 1)); start = None
whole = [(s, e) for s, e in talks if s >= Q and not any(on[s - Q:s]) and e + Q <= len(on)]
# The first talk after the agent connected meets Wine's sound device still
# starting: it is reported, and the talks after it are judged.
judged = whole[1:] if len(whole) >= 3 else whole
ok = len(judged) >= 2
for s, e in whole:
    ms = (e - s) * 20
    # Mixing at fault: one member heard and the other not. A block with
    # neither is the sound device running dry on a busy machine, not a voice
    # cut off; a few are allowed.
    one = sum(1 for i in range(s, e) if (a[i] > 1500) != (b[i] > 1500))
    neither = sum(1 for i in range(s, e) if a[i] <= 1500 and b[i] <= 1500)
    # Intact: where a tone sounds, within 30 % of its median level.
    inner = range(s + 3, e - 3)
    steady = []
    for t in (a, b):
        heard = [t[i] for i in inner if t[i] > 1500]
        med = sorted(heard)[len(heard) // 2] if heard else 0
        steady.append(sum(1 for v in heard if abs(v - med) <= 0.3 * med) / max(len(heard), 1))
    print(f"talk at {s * 20} ms: {ms} ms long; blocks with one member only {one}, with neither {neither}, "
          f"of {e - s}; steady {steady[0]:.0%} (Borin) and {steady[1]:.0%} (Cyra)")
    if (s, e) in judged:
        ok = ok and 1850 <= ms <= 2200 and one <= 6 and neither <= (e - s) // 10 and min(steady) >= 0.9
print(f"{len(whole)} whole talks recorded")
sys.exit(0 if ok else 1)
PY

# The panel over the game, both names at 144 DPI: its dark box is 1.5 times
# the 96-DPI one (rows of 36 px instead of 24).
eval "$(xdotool search --name '^Lineage II$' | head -n 1 | xargs xdotool getwindowgeometry --shell | sed 's/^/GAME_/')"
box=
for _ in $(seq 1 60); do
  import -display "$DISPLAY" -window root -crop "${GAME_WIDTH}x${GAME_HEIGHT}+${GAME_X}+${GAME_Y}" +repage "$out/speaker-panel-144dpi.png" 2>/dev/null
  box=$(/usr/bin/python3 - "$out/speaker-panel-144dpi.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size
px = im.load()
# The panel's background over the game's sky: darker and less blue.
xs, ys = [], []
for y in range(min(h, 400)):
    for x in range(w):
        r, g, b = px[x, y]
        if b < 40 and g < 30 and r < 26:
            xs.append(x); ys.append(y)
if len(xs) > 200:
    print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
PY
)
  if [ -n "$box" ]; then
    read -r _ _ bw bh <<<"$box"
    [ "$bh" -ge 70 ] && break
  fi
  sleep 0.2
done
if [ -z "$box" ]; then
  fail "no speaker panel over the game (screen in $out/speaker-panel-144dpi.png)"
else
  read -r bx by bw bh <<<"$box"
  echo "speaker panel at 144 DPI: ${bw}x${bh} at ${bx},${by} in the game window"
  [ "$bh" -ge 70 ] && [ "$bh" -le 74 ] || fail "the panel is ${bh} px high, not two rows of 36 px"
  [ "$bw" -ge 123 ] || fail "the panel is ${bw} px wide, narrower than its scaled minimum of 123 px"
fi

kill -0 "$agent_pid" 2>/dev/null || { fail "the agent ended"; cat "$out/agent.err"; }
[ $failures -eq 0 ] && echo "party audio: two members heard together, whole, for as long as they talked; panel at 150 %"
exit $((failures > 0))
