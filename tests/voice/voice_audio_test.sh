#!/usr/bin/env bash
# The voice agent's audio end to end, under Wine with a private PulseAudio:
# the real executable in agent mode for a client whose game (the stand-in)
# is in front, kestrune-voiced with a scripted party member speaking a WAV.
#  - speech fed to the capture side reaches the server as voice up (voice
#    activation);
#  - the member's voice, relayed by the server, is played into the recording
#    sink (compared loosely: envelope and length);
#  - with another window in front nothing is sent.
#  - the speaker panel shows Borin over the game, is dragged with the real
#    pointer (its place saved in speaker_overlay.json) and leaves the focus
#    with the game.
#  - the focus leaves the game while the player talks, three times: the
#    server takes no frame later than 40 ms after the change, and frames
#    again once the game is back in front.
# With REVISION 1 the server speaks the protocol's first revision and takes
# only that revision's exact datagrams: the agent must pair, authenticate
# and carry voice both ways with those alone, and pin nothing.
# Usage: voice_audio_test.sh WINDOWS_BUILD NATIVE_BIN OUT [REVISION]
set -uo pipefail
win=$(cd "$1" && pwd)
native=$2
out=$(mkdir -p "$3" && cd "$3" && pwd)
revision=${4:-2}
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/scripts/lib/wine.sh"
source "$src/scripts/lib/pulse.sh"
source "$src/scripts/lib/voice_client.sh"
source "$src/scripts/lib/poll.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# What the server logged of the player's voice ("started", "ended").
voice_count() { grep -c "voice from $name $1" "$out/voiced/server.log"; }
voice_started_since() { [ "$(voice_count started)" -gt "$1" ]; }
no_open_stretch() { [ "$(voice_count ended)" -ge "$(voice_count started)" ]; }
# The player's frames the server took after a time (milliseconds since 1970).
frames_since() { awk -v n="$name" -v t="$1" '$2 == n && $1 > t' "$out/voiced/frames.log" 2>/dev/null | wc -l; }
frames_flow_since() { [ "$(frames_since "$1")" -ge "$2" ]; }
# Whether Windows has this image path's window in front (foreground_log.exe).
front_is() { tail -n 1 "$out/front.log" 2>/dev/null | grep -qiF -- "$1"; }
# When a window of this image path last came to the front, after a time.
front_since() { awk -v t="$2" '$1 > t' "$out/front.log" | grep -iF -- "$1" | head -n 1 | cut -d' ' -f1; }
game_image='\client\system\L2.exe'
other_image='\other\system\L2.exe'
voiced_pid=
cleanup() {
  [ -n "${rec_pid:-}" ] && kill "$rec_pid" 2>/dev/null
  [ -n "${feed_pid:-}" ] && kill "$feed_pid" 2>/dev/null
  # The Wine programs end with their server; their ends are not news.
  { stop_wine_session; for p in ${game_pid:-} ${agent_pid:-} ${other_pid:-} ${front_pid:-}; do wait "$p"; done; } 2>/dev/null
  stop_xvfb
  [ -n "$voiced_pid" ] && { kill "$voiced_pid" 2>/dev/null; wait "$voiced_pid" 2>/dev/null; }
  stop_pulse
}
trap cleanup EXIT

rm -rf "$out/client" "$out/other" "$out/voiced"
mkdir -p "$out/client/system" "$out/other/system" "$out/voiced"
# Speech, as the player would say it, at 16 kHz mono.
# espeak-ng looks for its data under $HOME within a fixed buffer: from a
# deep clone (the tests' private HOME lies in it) it runs with a short HOME
# and writes to a short temporary name.
speech_tmp=$(mktemp /tmp/kestrune-speech.XXXXXX.wav)
(cd / && HOME=/tmp espeak-ng -v en -s 140 -w "$speech_tmp" "Kestrune party voice. Testing the microphone, one, two, three.") \
  || { rm -f "$speech_tmp"; echo "espeak-ng failed"; exit 1; }
mv "$speech_tmp" "$out/speech-raw.wav"
sox "$out/speech-raw.wav" -r 16000 -c 1 -b 16 "$out/speech.wav" norm -3 || exit 1

start_pulse "$out/pulse" || exit 1
"$native/kestrune-voiced" serve --key "$src/build/dev-keys/voice-private.pem" --state "$out/voiced/state" \
  --listen 127.0.0.1:0 --port-file "$out/voiced/port" --allow-all --one-party --play-wav "$out/speech.wav" --play-as Borin \
  --revision "$revision" --frame-log "$out/voiced/frames.log" \
  </dev/null >/dev/null 2>"$out/voiced/server.log" &
voiced_pid=$!
for _ in $(seq 1 100); do [ -s "$out/voiced/port" ] && break; sleep 0.05; done
port=$(cat "$out/voiced/port")

wine_env "$out"
# A fresh copy of the build tree's prefix: nothing an earlier run left counts.
wine_new_prefix
# A new server knows no device: start without the agent's earlier identity.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/L2Kestrune
start_xvfb || exit 1
start_wine_session || exit 1
# Which window Windows has in front, logged as it changes.
rm -f "$out/front.log"
(exec wine "$win/bin/foreground_log.exe" "$(winepath -w "$out/front.log")") </dev/null >/dev/null 2>&1 &
front_pid=$!

client=$out/client
cp "$win/bin/L2KestruneLauncher.exe" "$client/"
cp "$win/bin/test_game.exe" "$client/system/L2.exe"
cp "$win/bin/test_game.exe" "$out/other/system/L2.exe"
printf '[ZidazIdidu]\r\nEnabled=true\r\nPushToTalk=false\r\nInputGain=100\r\nOutputVolume=100\r\n' > "$client/system/Option.ini"
printf '{"host": "127.0.0.1", "port": %d, "enabled": true}' "$port" > "$client/system/ZidazIdiduClient.json"

runtime=$client/system/ZidazIdiduRuntime.ini
start_game_and_agent "$client" "$out/agent.err" ||
  { fail "the agent did not connect"; tr -d '\r' < "$runtime"; cat "$out/voiced/server.log"; exit 1; }
name=$(grep -o 'session for [^ ]*' "$out/voiced/server.log" | head -n 1 | cut -d' ' -f3)
fingerprint=$(grep -o 'fingerprint [0-9a-f]*' "$out/voiced/server.log" | head -n 1 | cut -d' ' -f2)
pin=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/L2Kestrune/ZidazIdidu/*/voice-pin.txt 2>/dev/null | head -n 1)
if [ "$revision" = 2 ]; then
  # The server proved its answers (protocol revision 2): the agent pinned its key.
  [ -n "$pin" ] && grep -q "^revision2 $fingerprint" "$pin" ||
    fail "the agent did not pin the server's key at protocol revision 2"
  grep -q "proves its answers (protocol revision 2)" "$(dirname "$pin")/ZidazIdiduClient.log" ||
    fail "the agent's log does not say the server proves its answers"
else
  # Paired and authenticated with the first revision's datagrams alone (the
  # server drops anything longer, so connecting at all shows it).
  [ -z "$pin" ] || ! grep -q "^revision2 $fingerprint" "$pin" || fail "the agent pinned a first-revision server"
fi

# The member's voice, relayed, goes to the speaker: record it.
pulse_record "$out/played.raw" &
rec_pid=$!
# Played audio against the member's speech: its voiced stretches, 20 ms
# envelopes; with "say", what was found.
played_as_spoken() {
  python3 - "$out/speech.wav" "$out/played.raw" "${1:-}" <<'PY'
import sys, wave, array, math
w = wave.open(sys.argv[1]); src = array.array('h', w.readframes(w.getnframes()))
raw = open(sys.argv[2], 'rb').read()
rec = array.array('h', raw[:len(raw) // 2 * 2])
def env(x):
    return [math.sqrt(sum(v * v for v in x[i:i + 320]) / 320) for i in range(0, len(x) - 319, 320)]
es, er = env(src), env(rec)
voiced_src = sum(1 for e in es if e > 500)
voiced_rec = sum(1 for e in er if e > 500)
# The best match of the source envelope inside the recording.
best = 0.0
ms = sum(es) / len(es); ds = math.sqrt(sum((e - ms) ** 2 for e in es))
for off in range(0, max(1, len(er) - len(es))):
    seg = er[off:off + len(es)]
    if len(seg) < len(es): break
    mr = sum(seg) / len(seg); dr = math.sqrt(sum((e - mr) ** 2 for e in seg))
    if dr == 0: continue
    c = sum((a - ms) * (b - mr) for a, b in zip(es, seg)) / (ds * dr)
    best = max(best, c)
if sys.argv[3] == "say":
    print(f"relayed voice: {voiced_rec * 20} ms voiced in {len(er) * 20} ms recorded; "
          f"one utterance is {voiced_src * 20} ms; best envelope correlation {best:.2f}")
sys.exit(0 if voiced_rec >= 0.8 * voiced_src and best >= 0.6 else 1)
PY
}
# The player speaks (voice activation), twice over.
pulse_feed "$out/speech.wav"; pulse_feed "$out/speech.wav"
within 10 grep -q "voice from $name started" "$out/voiced/server.log" || fail "no voice reached the server from $name"
# The recording goes on until it holds one of the member's utterances as
# spoken (the member speaks on, with pauses), for at most 20 s more.
within 20 played_as_spoken
kill "$rec_pid" 2>/dev/null; wait "$rec_pid" 2>/dev/null; rec_pid=
played_as_spoken say || fail "the relayed voice was not played as spoken"

# The speaker panel over the game while Borin speaks: found on screen by its
# light lettering in a band around 64 px below the game window's top (the
# window's outer frame, which the panel is placed from, starts above what
# the X server reports as its position).
eval "$(xdotool search --name '^Lineage II$' | head -n 1 | xargs xdotool getwindowgeometry --shell | sed 's/^/GAME_/')"
panel_lit() {  # prints the x of the first light pixel in the panel's band, or nothing
  import -display "$DISPLAY" -window root -crop "${GAME_WIDTH}x120+${GAME_X}+$((GAME_Y + 10))" +repage "$out/band.png" 2>/dev/null
  /usr/bin/python3 - "$out/band.png" "$GAME_X" "$GAME_Y" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size
for x in range(w):
    for y in range(h):
        r, g, b = im.getpixel((x, y))
        if r > 180 and g > 180 and b > 160:
            print(int(sys.argv[2]) + x, int(sys.argv[3]) + 10 + y); sys.exit(0)
PY
}
panel_shows() { [ -n "$(panel_lit)" ]; }
seen=
for _ in $(seq 1 100); do seen=$(panel_lit); [ -n "$seen" ] && break; sleep 0.1; done
if [ -n "$seen" ]; then
  import -display "$DISPLAY" -window root -crop "${GAME_WIDTH}x${GAME_HEIGHT}+${GAME_X}+${GAME_Y}" +repage "$out/overlay.png"
  read -r seen_x seen_y <<<"$seen"
  # The pointer first rests on the panel, which then stays while it is
  # there, between the member's words too (the panel shows only while
  # someone speaks): the press lands on it.
  xdotool mousemove "$seen_x" "$seen_y"
  within 10 panel_shows || fail "the speaker panel went away under the pointer"
  # Drag it 200 px right and 150 px down with the real pointer.
  xdotool mousedown 1
  for step in 1 2 3 4 5; do xdotool mousemove "$((seen_x + 40 * step))" "$((seen_y + 30 * step))"; sleep 0.1; done
  xdotool mouseup 1
  # The panel saves its place as it takes the button's release.
  saved_place() {
    position=$(find "$WINEPREFIX/drive_c/users" -name speaker_overlay.json | head -n 1)
    [ -n "$position" ] &&
      python3 -c "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if d['version'] == 1 and d['y'] >= 150 and d['x'] > 500 else 1)" "$position" 2>/dev/null
  }
  within 10 saved_place
  if [ -z "$position" ]; then
    fail "the drag did not save speaker_overlay.json"
  else
    saved_place || fail "speaker_overlay.json does not hold the dragged position: $(cat "$position")"
    echo "speaker panel dragged: $(tr -d '\n ' < "$position")"
    # The panel went exactly as far as the pointer: dragged again from
    # where the pointer left it, 100 px left and 50 px up, its saved place
    # moves by just that (at 96 DPI a pixel is a unit).
    first=$(python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(d['x'] - 100, d['y'] - 50)" "$position")
    to_x=$((seen_x + 200)) to_y=$((seen_y + 150))
    xdotool mousedown 1
    for step in 1 2 3 4 5; do xdotool mousemove "$((to_x - 20 * step))" "$((to_y - 10 * step))"; sleep 0.1; done
    xdotool mouseup 1
    placed_at() { [ "$(python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(d['x'], d['y'])" "$position" 2>/dev/null)" = "$1" ]; }
    within 10 placed_at "$first" ||
      fail "the panel did not follow the pointer: dragged by -100,-50 it was saved at $(tr -d '\n ' < "$position"), not at $first"
  fi
  # The click on the panel left the keyboard focus with the game: the player is still heard.
  starts=$(voice_count started)
  pulse_feed "$out/speech.wav"
  within 10 voice_started_since "$starts" || fail "the game lost the focus to the speaker panel"
else
  import -display "$DISPLAY" -window root "$out/no-panel.png" 2>/dev/null
  fail "no speaker panel over the game while Borin spoke (screen in $out/no-panel.png)"
fi

# Another window in front: the current stretch ends and no new one starts.
(cd "$out/other/system" && exec wine ./L2.exe) </dev/null >/dev/null 2>&1 &
other_pid=$!
within 30 front_is "$other_image" || fail "the other window did not come to the front"
within 10 no_open_stretch || fail "the player's voice went on with another window in front"
starts=$(voice_count started)
pulse_feed "$out/speech.wav"
# Voice sent during the words would arrive within a moment after them.
sleep 1.5
[ "$(voice_count started)" = "$starts" ] || fail "voice was sent while another window was in front"
import -display "$DISPLAY" -window root "$out/other-in-front.png" 2>/dev/null
# ... and the speaker panel is hidden (while Borin still speaks).
lit=0
for _ in $(seq 1 20); do
  import -display "$DISPLAY" -window root -crop "${GAME_WIDTH}x300+${GAME_X}+${GAME_Y}" +repage "$out/band.png" 2>/dev/null
  /usr/bin/python3 - "$out/band.png" <<'PY' && lit=1
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
sys.exit(0 if any(r > 180 and g > 180 and b > 160 for r, g, b in im.getdata()) else 1)
PY
  sleep 0.2
done
[ $lit -eq 0 ] || fail "the speaker panel stayed over another window"
# That window gone and the game brought to the front, the player is heard again.
kill "$other_pid" 2>/dev/null; wait "$other_pid" 2>/dev/null
xdotool mousemove 500 400 click 1 2>/dev/null  # a click on the game's window activates it
within 30 front_is "$game_image" || fail "the game did not come back to the front"
# The microphone opens again at the agent's next options tick: the player
# speaks until heard, three times at most.
for _ in 1 2 3; do
  pulse_feed "$out/speech.wav"
  within 3 voice_started_since "$starts" && break
done
voice_started_since "$starts" || fail "no voice once the game was in front again"

# The focus leaves the game while the player talks, and comes back: another
# window (beside the game, so that a click brings either to the front) is
# clicked while a loud tone is fed, then the game, three times.
sox -n -r 16000 -c 1 -b 16 "$out/tone.wav" synth 40 sine 300 vol 0.5 || exit 1
game_win=$(xdotool search --name '^Lineage II$' | head -n 1)
(cd "$out/other/system" && exec wine ./L2.exe) </dev/null >/dev/null 2>&1 &
other_pid=$!
other_win=
for _ in $(seq 1 300); do
  other_win=$(xdotool search --name '^Lineage II$' | grep -vx "$game_win" | head -n 1)
  [ -n "$other_win" ] && break
  sleep 0.1
done
moved() { xdotool getwindowgeometry --shell "$other_win" 2>/dev/null | grep -qx 'X=1100'; }
[ -n "$other_win" ] && xdotool windowmove "$other_win" 1100 40 && within 10 moved
xdotool mousemove 500 400 click 1
within 30 front_is "$game_image" || fail "the game did not come back to the front"
feed_from=$(date +%s%3N)
start_pulse_feed "$out/tone.wav"
feed_pid=$KESTRUNE_FEED_PID
within 15 frames_flow_since "$feed_from" 25 || fail "no voice while the tone was fed"
: > "$out/switches"
for round in 1 2 3; do
  away=$(date +%s%3N); xdotool mousemove 1500 400 click 1; away_done=$(date +%s%3N)
  within 10 front_is "$other_image" || fail "the other window did not come to the front (round $round)"
  # Away for a while: no frame of the player's may come now.
  sleep 1.2
  back=$(date +%s%3N); xdotool mousemove 500 400 click 1
  within 10 front_is "$game_image" || fail "the game did not come back to the front (round $round)"
  # The microphone opens again at the agent's next options tick.
  within 10 frames_flow_since "$back" 20
  echo "$away $away_done $back $(front_since "$other_image" "$away")" >> "$out/switches"
done
kill "$feed_pid" 2>/dev/null; wait "$feed_pid" 2>/dev/null; feed_pid=
python3 - "$out/voiced/frames.log" "$out/switches" "$name" <<'PY' || fail "voice went on after the game lost the focus, or did not come back"
import sys
frames = [int(l.split()[0]) for l in open(sys.argv[1]) if l.split()[1:2] == [sys.argv[3]]]
rounds = [list(map(int, line.split())) + [0] for line in open(sys.argv[2])]
ok = True
for n, (away, away_done, back, front, *_) in enumerate(rounds, 1):
    nxt = rounds[n][0] if n < len(rounds) else float("inf")
    before = [t for t in frames if away - 1000 <= t < back]
    after = [t for t in frames if back < t < nxt]
    last = max(before) if before else None
    # The change: the click delivered, or Windows putting the other window
    # in front if that came later (a machine busy with other work can take
    # its time over the click).
    change = max(away_done, front)
    late = last - change if last is not None else None
    print(f"focus change {n}: last frame {late} ms after the change "
          f"({last - away if last else None} ms after the click was sent, the other window in front "
          f"{front - away if front else None} ms after it); {len(after)} frames once the game was back")
    ok = ok and last is not None and late <= 40 and len(after) >= 20
sys.exit(0 if ok else 1)
PY
kill "$other_pid" 2>/dev/null; wait "$other_pid" 2>/dev/null

# Forged server-key messages from the server's own address and port (a raw
# socket on loopback) while the player talks: the session, its id and the
# voice go on untouched.
if [ "$revision" = 2 ] && [ "$(id -u)" = 0 ]; then
  agent_port=$(ss -uanH state established "dport = :$port" | awk '{print $3}' | sed 's/.*://' | head -n 1)
  openssl pkey -in "$src/build/dev-keys/voice-private.pem" -pubout -outform DER -out "$out/real-key.der" 2>/dev/null
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
    openssl pkey -pubout -outform DER -out "$out/other-key.der" 2>/dev/null
  sessions=$(grep -c "authenticated: session for" "$out/voiced/server.log")
  xdotool mousemove 500 400 click 1
  within 30 front_is "$game_image" || fail "the game is not in front"
  feed_from=$(date +%s%3N)
  start_pulse_feed "$out/tone.wav"
  feed_pid=$KESTRUNE_FEED_PID
  within 15 frames_flow_since "$feed_from" 25 || fail "no voice while the tone was fed"
  forge_from=$(date +%s%3N)
  python3 "$src/tests/servers/forge_server_key.py" "$port" "$agent_port" "$out/real-key.der" "$out/other-key.der" 9 \
    > "$out/forged.txt" 2>&1 || fail "could not send the forged messages: $(cat "$out/forged.txt")"
  forge_to=$(date +%s%3N)
  kill "$feed_pid" 2>/dev/null; wait "$feed_pid" 2>/dev/null; feed_pid=
  [ "$(grep -c "authenticated: session for" "$out/voiced/server.log")" = "$sessions" ] ||
    fail "the forged server-key messages made the agent authenticate again"
  grep -q 'Connected=True' "$runtime" || fail "the agent shows itself disconnected after the forged messages"
  python3 - "$out/voiced/frames.log" "$forge_from" "$forge_to" "$name" <<'PY' || fail "voice stopped while forged server-key messages came"
import sys
lo, hi = int(sys.argv[2]), int(sys.argv[3])
n = sum(1 for l in open(sys.argv[1]) if l.split()[1:2] == [sys.argv[4]] and lo <= int(l.split()[0]) <= hi)
expected = (hi - lo) / 20
print(f"while 9 forged server-key messages came: {n} of about {expected:.0f} frames arrived")
sys.exit(0 if n >= 0.9 * expected else 1)
PY
  agent_log=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/L2Kestrune/ZidazIdidu/*/ZidazIdiduClient.log | head -n 1)
  grep -q "server key message that does not carry the server's key dropped during a session" "$agent_log" ||
    fail "the agent's log does not mention the dropped server-key messages"
fi

kill -0 "$agent_pid" 2>/dev/null || { fail "the agent ended"; cat "$out/agent.err"; }
grep -E "voice from|session for" "$out/voiced/server.log"
[ $failures -eq 0 ] && echo "voice audio: speech sent with the game in front, relayed voice played, nothing sent without focus"
exit $((failures > 0))
