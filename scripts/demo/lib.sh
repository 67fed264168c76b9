# The pieces of the demo that are made once per checkout and kept in $demo,
# and its update site. Source this file with $src (the checkout) and $demo
# (its build/demo folder) set.

# The native tree's operator tools: $publish and $voiced.
demo_publish_tool() {
  cmake --preset native >/dev/null
  cmake --build "$src/build/native" --target kestrune-publish kestrune-voiced -j "$(nproc)" >/dev/null
  publish=$src/build/native/bin/kestrune-publish
  voiced=$src/build/native/bin/kestrune-voiced
}

# The demo's own update-signing key pair, made by the operator tool.
demo_signing_key() {
  [ -f "$demo/keys/update-private.pem" ] || "$publish" keygen --out "$demo/keys" >/dev/null
}

port_is_free() {
  python3 - "$1" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as nginx binds
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY
}

# The site's port: $port, chosen once and kept while it stays free (the
# launcher is built for it), else a new free one.
demo_port() {
  port=$(cat "$demo/port" 2>/dev/null || true)
  if [ -z "$port" ] || ! port_is_free "$port"; then
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    echo "$port" > "$demo/port"
  fi
}

# The demo voice server's key pair; the launcher is built with its public half.
demo_voice_key() {
  [ -f "$demo/voice-keys/voice-private.pem" ] || "$voiced" keygen --out "$demo/voice-keys" >/dev/null
}

demo_tls() {
  bash "$src/scripts/lib/localhost-ca.sh" "$demo/tls"
}

# Releases 1 and 2 of the demo client (release 2 brings the test game as
# system/L2.exe), remade only when their recipe or the game changes.
demo_content() {
  local recipe stamp game=$demo/windows/bin/test_game.exe
  recipe=$(cat "$src/scripts/demo/make-client.py" "$game" | sha256sum | cut -d' ' -f1)
  stamp=$(cat "$demo/content/.recipe" 2>/dev/null || true)
  if [ "$stamp" != "$recipe" ]; then
    rm -rf "$demo/content"
    mkdir -p "$demo/content"
    python3 "$src/scripts/demo/make-client.py" "$demo/content" "$game"
    echo "$recipe" > "$demo/content/.recipe"
  fi
}

# Release 2 published on the site, signed with the demo key; redone when the
# release or the key changes.
demo_site() {
  local want have
  want=$(cat "$demo/content/.recipe" "$demo/keys/update-public.pem" "$demo_next_launcher" | sha256sum | cut -d' ' -f1)
  have=$(cat "$demo/site/.published" 2>/dev/null || true)
  if [ "$want" != "$have" ]; then
    rm -rf "$demo/site" "$demo/news/.made"
    # Release 2 also ships the next launcher build.
    "$publish" build "$demo/content/v2" "$demo/site" --version 2 --launcher "$demo_next_launcher" \
      --key "$demo/keys/update-private.pem" 2>/dev/null
    echo "$want" > "$demo/site/.published"
  fi
}

# The news on the site: five items (one off the site), redone when the
# recipe or the port changes.
demo_news() {
  local want have
  want=$( (sha256sum "$src/scripts/demo/make-news.sh"; echo "$port") | sha256sum | cut -d' ' -f1)
  have=$(cat "$demo/news/.made" 2>/dev/null || true)
  if [ "$want" != "$have" ]; then
    rm -rf "$demo/news" "$demo/site/api" "$demo/site/news"
    bash "$src/scripts/demo/make-news.sh" "$demo/news" "https://localhost:$port"
    "$publish" news "$demo/news/items.json" "$demo/site" --site "https://localhost:$port" >/dev/null
    echo "$want" > "$demo/news/.made"
  fi
}

# The launcher built for this site: its host and port, and the demo key.
demo_build() {
  cmake --preset windows -B "$demo/windows" -DKESTRUNE_BUILD_TESTS=OFF \
    -DKESTRUNE_UPDATE_HOST="localhost:$port" -DKESTRUNE_UPDATE_KEY="$demo/keys/update-public.pem" \
    -DKESTRUNE_VOICE_KEY="$demo/voice-keys/voice-public.der" >/dev/null
  cmake --build "$demo/windows" --target L2KestruneLauncher L2KestruneLauncherNext trust_ca test_game -j "$(nproc)"
}

# nginx on 127.0.0.1:$port serving the site with the operator's sample rules,
# slowed to 512 KiB/s a connection (four at once) so that the update can be
# watched.
DEMO_NGINX_PID=
demo_start_nginx() {
  local run=$demo/run
  rm -rf "$run"
  mkdir -p "$run/logs" "$run/tmp"
  cat > "$run/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $run/nginx.pid;
error_log $run/logs/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 64; }
http {
  log_format demo '\$status \$body_bytes_sent "\$request" "\$http_range"';
  access_log $run/logs/access.log demo;
  client_body_temp_path $run/tmp/body;
  proxy_temp_path $run/tmp/proxy;
  fastcgi_temp_path $run/tmp/fastcgi;
  uwsgi_temp_path $run/tmp/uwsgi;
  scgi_temp_path $run/tmp/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl http2;
    server_name localhost;
    ssl_certificate $demo/tls/server.pem;
    ssl_certificate_key $demo/tls/server.key;
    root $demo/site;
    limit_rate 512k;
    include $src/docs/nginx/update-site-locations.conf;
  }
}
CONF
  nginx -p "$run" -c "$run/nginx.conf" -e "$run/logs/error.log" </dev/null >/dev/null 2>&1 &
  DEMO_NGINX_PID=$!
  local i
  for i in $(seq 1 100); do
    if ! kill -0 $DEMO_NGINX_PID 2>/dev/null; then
      echo "nginx did not start:" >&2
      cat "$run/logs/error.log" >&2
      return 1
    fi
    curl -s -o /dev/null --cacert "$demo/tls/ca.pem" "https://localhost:$port/patch/manifest.sig" && return 0
    sleep 0.05
  done
  echo "nginx did not answer on port $port" >&2
  return 1
}

demo_stop_nginx() {
  if [ -n "$DEMO_NGINX_PID" ]; then
    kill "$DEMO_NGINX_PID" 2>/dev/null || true
    wait "$DEMO_NGINX_PID" 2>/dev/null || true
    DEMO_NGINX_PID=
  fi
}

# kestrune-voiced on 127.0.0.1 (a free UDP port: $voice_port), every device
# authorized, its state and log in $demo/run/voiced; the demo client's
# system/ZidazIdiduClient.json points at it.
DEMO_VOICED_PID=
demo_start_voiced() {
  local run=$demo/run/voiced play=()
  rm -rf "$run"
  mkdir -p "$run"
  # Two party members, Borin and Cyra, who talk at the same time now and then
  # (made once with espeak-ng).
  if command -v espeak-ng >/dev/null && command -v sox >/dev/null; then
    mkdir -p "$demo/voice"
    [ -f "$demo/voice/borin.wav" ] || { espeak-ng -v en+m3 -s 150 -w "$demo/voice/borin-raw.wav" \
      "Hello from the party. Meet me at the gate of Giran when you are ready." 2>/dev/null &&
      sox "$demo/voice/borin-raw.wav" -r 16000 -c 1 -b 16 "$demo/voice/borin.wav" norm -3 2>/dev/null; }
    [ -f "$demo/voice/cyra.wav" ] || { espeak-ng -v en+f3 -s 145 -w "$demo/voice/cyra-raw.wav" \
      "I am at the gate already. Bring potions, the raid starts soon." 2>/dev/null &&
      sox "$demo/voice/cyra-raw.wav" -r 16000 -c 1 -b 16 "$demo/voice/cyra.wav" norm -3 2>/dev/null; }
    [ -f "$demo/voice/player.wav" ] || { espeak-ng -v en -s 140 -w "$demo/voice/player-raw.wav" "On my way. Two minutes." 2>/dev/null &&
      sox "$demo/voice/player-raw.wav" -r 16000 -c 1 -b 16 "$demo/voice/player.wav" norm -3 2>/dev/null; }
  fi
  [ -f "$demo/voice/borin.wav" ] && play+=(--play-wav "$demo/voice/borin.wav" --play-as Borin)
  [ -f "$demo/voice/cyra.wav" ] && play+=(--play-wav "$demo/voice/cyra.wav" --play-as Cyra)
  "$voiced" serve --key "$demo/voice-keys/voice-private.pem" --state "$run/state" --listen 127.0.0.1:0 \
    --port-file "$run/port" --allow-all --one-party "${play[@]}" </dev/null >/dev/null 2>>"$run/server.log" &
  DEMO_VOICED_PID=$!
  for _ in $(seq 1 100); do [ -s "$run/port" ] && break; sleep 0.05; done
  voice_port=$(cat "$run/port")
  printf '{\n  "host": "127.0.0.1",\n  "port": %d,\n  "enabled": true\n}' "$voice_port" \
    > "$client/system/ZidazIdiduClient.json"
}

demo_stop_voiced() {
  if [ -n "$DEMO_VOICED_PID" ]; then
    kill "$DEMO_VOICED_PID" 2>/dev/null || true
    wait "$DEMO_VOICED_PID" 2>/dev/null || true
    DEMO_VOICED_PID=
  fi
}

# A private PulseAudio for the agent's microphone and speaker, started before
# Wine; without it the demo runs on with voice but no audio devices.
demo_start_pulse() {
  demo_audio=0
  if ! command -v pulseaudio >/dev/null; then
    echo "PulseAudio is not installed: the voice agent runs without microphone or speaker"
    return 0
  fi
  source "$src/scripts/lib/pulse.sh"
  if start_pulse "$demo/run/pulse" 2>/dev/null; then
    demo_audio=1
  else
    unset PULSE_SERVER
    echo "PulseAudio did not start: the voice agent runs without microphone or speaker"
  fi
}

# demo_heard SECONDS: milliseconds of voice played on the demo's speaker
# within that many seconds.
demo_heard() {
  timeout "$1" parec -d kestrune_speaker.monitor --rate=16000 --channels=1 --format=s16le --latency-msec=20 \
    > "$demo/run/heard.raw" 2>/dev/null || true
  python3 - "$demo/run/heard.raw" <<'PY'
import array, math, sys
x = array.array('h', open(sys.argv[1], 'rb').read())
frames = [x[i:i + 320] for i in range(0, len(x) - 319, 320)]
print(20 * sum(1 for f in frames if math.sqrt(sum(v * v for v in f) / 320) > 500))
PY
}

# demo_game_shot FILE: when the speaker panel shows over the game (light
# lettering in the game's upper part, where the stand-in game draws none),
# a screenshot of the game window; false after 10 s without it.
demo_game_shot() {
  local id geo
  id=$(xdotool search --name '^Lineage II$' 2>/dev/null | head -n 1) || return 1
  geo=$(xdotool getwindowgeometry --shell "$id" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{printf "%dx%d+%d+%d", w, h, x, y}')
  local w=${geo%%x*} x y
  x=$(cut -d+ -f2 <<<"$geo"); y=$(cut -d+ -f3 <<<"$geo")
  for _ in $(seq 1 50); do
    import -display "$DISPLAY" -window root -crop "${w}x250+$x+$y" +repage "$demo/run/band.png" 2>/dev/null
    if /usr/bin/python3 - "$demo/run/band.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
sys.exit(0 if any(r > 180 and g > 180 and b > 160 for r, g, b in im.getdata()) else 1)
PY
    then
      import -display "$DISPLAY" -window root -crop "$geo" +repage "$1" 2>/dev/null && return 0
    fi
    sleep 0.2
  done
  return 1
}

demo_access_lines() { wc -l < "$demo/run/logs/access.log" 2>/dev/null || echo 0; }

# demo_fetched_since LINE: what the site sent for patch files after that many
# log lines, against the size of the whole patch.
demo_fetched_since() {
  tail -n +$(($1 + 1)) "$demo/run/logs/access.log" | awk -v patch="$(demo_patch_bytes)" '
    $4 ~ /\/patch\/files\// && $4 !~ /\.chunks$/ { n++; bytes += $2; if ($1 == 206) resumed++ }
    END { printf "the second start fetched %d files (%d continued with a range request), %.1f MiB of the %.1f MiB that changed\n",
                 n, resumed, bytes / 1048576, patch / 1048576 }'
}

# Release 3 published on the site over release 2; the next run of the demo
# publishes release 2 again.
demo_publish_release3() {
  "$publish" build "$demo/content/v3" "$demo/site" --version 3 --launcher "$demo_next_launcher" \
    --key "$demo/keys/update-private.pem" >/dev/null 2>&1
  rm -f "$demo/site/.published"
}

# demo_delta_fetched LINE: the range requests for release 3's changed package
# after that many access-log lines, against the bytes that changed in it.
demo_delta_fetched() {
  local sha size
  sha=$(sha256sum "$demo/content/v3/textures/terrain/t_world.utx" | cut -d' ' -f1)
  size=$(stat -c %s "$demo/content/v3/textures/terrain/t_world.utx")
  tail -n +$(($1 + 1)) "$demo/run/logs/access.log" | awk -v sha="$sha" -v size="$size" '
    $4 ~ sha { bytes += $2; if ($4 ~ /\.chunk(s|list)$/) next; n++; if ($1 != 206) whole++ }
    END { printf "release 3: textures/terrain/t_world.utx (%.1f MiB, 42,000 bytes changed) came by its chunk index and %d range requests, %.1f KiB fetched%s\n",
                 size / 1048576, n, bytes / 1024, whole ? " (" whole " whole downloads)" : "" }'
}

# The bytes of the files release 2 changes or adds.
demo_patch_bytes() {
  python3 - "$demo/content/v1" "$demo/content/v2" <<'PY'
import filecmp, os, sys
v1, v2 = sys.argv[1:]
total = 0
for folder, _, files in os.walk(v2):
    for name in files:
        new = os.path.join(folder, name)
        old = os.path.join(v1, os.path.relpath(new, v2))
        if not os.path.isfile(old) or not filecmp.cmp(old, new, shallow=False):
            total += os.path.getsize(new)
print(total)
PY
}

# The demo's authority trusted inside the demo's Wine prefix only, once.
demo_trust_ca() {
  local want marker=$WINEPREFIX/.kestrune-demo-ca
  want=$(sha256sum "$demo/tls/ca.pem" | cut -d' ' -f1)
  [ "$(cat "$marker" 2>/dev/null || true)" = "$want" ] && return 0
  wine "$demo/windows/bin/trust_ca.exe" "$demo/tls/ca.pem" >/dev/null
  echo "$want" > "$marker"
}

# demo_new_log_lines LOG OFFSET: what the launcher logged after OFFSET bytes.
demo_new_log_lines() {
  [ -f "$1" ] || return 0
  tail -c +$(($2 + 1)) "$1"
}

# demo_new_errors LOG OFFSET: the same without the lines that are news, not
# errors: the watcher starting, a package updated by its changed chunks, the
# launcher replacing itself, a release installed.
demo_new_errors() {
  demo_new_log_lines "$1" "$2" | grep -v -e ' Built-in Zidaz Ididu started for ' -e ': updated by its changed chunks, ' \
    -e ') in its place and starts it$' -e ", which installs the release's game files$" \
    -e ' with its own keys and confirmed its start$' -e ' installed: [0-9]* files changed, ' \
    -e ' Zidaz Ididu auto-start: try [0-9]* of [0-9]* failed (.*); trying again$' \
    -e ' was started again while it runs for this client.*; this start ends, the first goes on$' || true
}

# demo_handed_over LOG OFFSET: whether the launcher replaced itself since
# OFFSET (the old build logged that the new one took over).
demo_handed_over() {
  demo_new_log_lines "$1" "$2" | grep -q ", which installs the release's game files$"
}

# The launcher build release 2 ships: the same launcher, one patch version on.
demo_next_launcher=$demo/windows/bin/next/L2KestruneLauncher.exe

# The Wine programs of the demo's prefix as ps shows them (process id and
# command line): those of other Wine prefixes on this machine (tests that
# run beside the demo) are not the demo's.
demo_ps() {
  local pids
  pids=$(wine_prefix_pids | paste -sd, -)
  [ -z "$pids" ] || ps -o pid=,args= -p "$pids" || true
}

# The process id of the launcher window's Wine process (the newest).
demo_launcher_pid() {
  demo_ps | grep -E 'L2KestruneLauncher\.exe' | grep -v -E -- '--kestrune-' | tail -n 1 | awk '{print $1}'
}

# The game and its party-voice processes of this demo, as ps shows Wine's
# processes: "demo_processes voice" counts the watcher and agent processes,
# "demo_processes list" prints one line for each of them and the game.
demo_processes() {
  local lines
  lines=$(demo_ps | grep -E '\\system\\L2\.exe|--kestrune-(party-voice-watcher|voice-agent)' || true)
  case $1 in
    voice) printf '%s\n' "$lines" | grep -c -E -- '--kestrune-(party-voice-watcher|voice-agent)' || true ;;
    list) printf '%s\n' "$lines" | sed 's/^ */  /' ;;
  esac
}
