#!/usr/bin/env bash
# The launcher at work on one machine: a local HTTPS update site publishing
# release 2 of a demo client, and the launcher, built for that site, updating
# the demo client from release 1 under Wine, and the reference voice server
# for the voice agent. Nothing listens beyond 127.0.0.1.
#
#   bash scripts/run-launcher.sh [--headless] [--keep] [--shots DIR]
#
# With a usable $DISPLAY the window opens there and the script waits until it
# is closed. Without one (or with --headless) it runs under a private Xvfb:
# it waits until the client holds release 2, saves screenshots of the steps
# (release 2 ships the next launcher build: the launcher replaces itself first),
# half way through the downloads it ends the launcher as a crash would and
# starts it again (which fetches only what was missing), tries the screen and
# the settings, then presses PLAY: release 2 brought a stand-in game, which
# starts with its party-voice watcher and voice agent while the launcher
# closes; the agent pairs with a local kestrune-voiced and connects. Then the
# site publishes release 3 (about 1 % of one large package changed), which the
# launcher fetches by that package's changed chunks. It exits with the
# launcher's status (1 when an update did not arrive, the game did not start
# or the launcher logged an error).
#
# --keep    start from the client as the last run left it, not from release 1
# --shots   where the headless run saves its screenshots (default build/demo/shots):
#           1-start (fetching the next launcher build release 2 ships),
#           1-launcher-updated (that build's window, which installs release 2),
#           1-second-start (a second start while it updates ends at once),
#           2-updating, 3-resumed (after the restart), 4-updated,
#           5-play-hover and 5-play-pressed (the pointer over PLAY, the button
#           down), 6-spanish (after the ES button), 7-capture (SETTINGS, yes:
#           the key capture), 8-key-saved (after the first extra mouse button),
#           9-playing (after PLAY: the game's window, the launcher gone),
#           10-speaker-panel (the speaker panel over the game while Borin and
#           Cyra talk at the same time),
#           11-scaled-150 (the launcher again, on a screen at 150 % scaling),
#           12-release-3 (after release 3 came by its changed chunks)
#
# Everything lives in build/demo: the demo's signing key, port, certificate
# authority and launcher build are made on the first run and kept, so later
# runs start at once. Ctrl-C, SIGTERM or closing the window stops every
# server the script started.
set -Eeuo pipefail
# A step that fails ends the demo: it says which one.
trap 'echo "run-launcher.sh: the command at line $LINENO failed with status $?" >&2' ERR
cd "$(dirname "$0")/.."
src=$(pwd)

headless=0 keep=0 shots=$src/build/demo/shots
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --keep) keep=1 ;;
    --shots) [ $# -ge 2 ] || { echo "--shots needs a folder" >&2; exit 2; }; shots=$2; shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
if [ $headless -eq 0 ] && { [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; }; then headless=1; fi

bash scripts/install-deps.sh
demo=$src/build/demo
mkdir -p "$demo"
source scripts/demo/lib.sh

# What is made once per checkout and kept.
demo_publish_tool
demo_signing_key
demo_voice_key
demo_port
demo_tls
demo_build
demo_content
demo_site
demo_news

# The client starts at release 1 on every run, unless --keep.
client=$demo/client
if [ $keep -eq 0 ] || [ ! -d "$client" ]; then
  rm -rf "$client"
  cp -a "$demo/content/v1" "$client"
fi
cp "$demo/windows/bin/L2KestruneLauncher.exe" "$client/"

# Servers and Wine, each stopped by its own process id on every way out.
source scripts/lib/wine.sh
wine_env "$demo"
cleanup() {
  trap - EXIT INT TERM
  stop_wine_session
  stop_xvfb
  demo_stop_nginx
  demo_stop_voiced
  [ "${demo_audio:-0}" = 1 ] && stop_pulse
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

demo_start_nginx
demo_start_voiced
echo "update site: https://localhost:$port/patch/manifest.json (release 2)"
echo "voice server: kestrune-voiced on UDP 127.0.0.1:$voice_port (log: $demo/run/voiced/server.log)"
echo "demo client: $client (release 1)"
if [ $headless -eq 1 ]; then start_xvfb; fi
demo_start_pulse
start_wine_session
demo_trust_ca
log=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/L2Kestrune/launcher.log
log_start=$(stat -c %s "$log" 2>/dev/null || echo 0)
echo "launcher log: $log"

# $launcher is the launcher window's process: the script's child, or the new
# build the launcher started when it replaced itself.
start_launcher() {
  (cd "$client" && exec wine ./L2KestruneLauncher.exe) &
  launcher=$!
  launcher_child=1
}
wait_launcher() {
  if [ "$launcher_child" = 1 ]; then
    wait $launcher
  else
    for _ in $(seq 1 300); do kill -0 $launcher 2>/dev/null || break; sleep 0.2; done
  fi
}
start_launcher

if [ $headless -eq 0 ]; then
  echo "launcher window on $DISPLAY; close it to end"
  status=0
  wait $launcher || status=$?
  # Once the launcher replaced itself, the new build's window is the one to close.
  if demo_handed_over "$log" "$log_start"; then
    launcher=$(demo_launcher_pid)
    while [ -n "$launcher" ] && kill -0 "$launcher" 2>/dev/null; do sleep 0.5; done
  fi
  echo "launcher exited with status $status"
  if python3 scripts/demo/check-client.py "$client" "$demo/content/v2" --quiet; then
    echo "the demo client holds release 2"
  else
    echo "the demo client does not hold release 2 yet"
  fi
  demo_new_log_lines "$log" "$log_start"
  exit $status
fi

rm -rf "$shots"
mkdir -p "$shots"
# shot NAME: the launcher window as the screen shows it (the whole screen
# when the window cannot be found).
shot() {
  local id geometry=
  id=$(xdotool search --name '^Kestrune$' 2>/dev/null | head -n 1 || true)
  if [ -n "$id" ]; then
    geometry=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null |
      awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{if (w) printf "%dx%d+%d+%d", w, h, x, y}')
  fi
  # A screenshot that fails is said and fails the demo at its end, but the
  # steps after it still run.
  if import -display "$DISPLAY" -window root ${geometry:+-crop "$geometry"} +repage "$shots/$1.png"; then
    echo "screenshot: $shots/$1.png"
  else
    echo "screenshot $1 failed" >&2
    shots_failed=1
  fi
}
shots_failed=0

# The window appears, then fades in over about half a second.
wait_for_window() {
  local _
  for _ in $(seq 1 150); do
    xdotool search --name '^Kestrune$' >/dev/null 2>&1 && break
    kill -0 $launcher 2>/dev/null || break
    sleep 0.2
  done
  sleep 0.6
}
# Files the update has finished downloading and keeps until it installs them.
stored_downloads() {
  find "$client/.launcher-cache/store" -maxdepth 1 -type f ! -name '*.part' 2>/dev/null | wc -l
}
wait_for_window
shot 1-start

# Release 2 ships the next launcher build: the launcher fetches it (by its
# changed chunks), puts it in its own place, starts it and closes once the new
# build's window is up; the new build installs the game files.
for _ in $(seq 1 300); do
  kill -0 $launcher 2>/dev/null || break
  [ -n "$(demo_new_errors "$log" "$log_start")" ] && break
  sleep 0.2
done
if ! kill -0 $launcher 2>/dev/null && demo_handed_over "$log" "$log_start"; then
  wait $launcher 2>/dev/null || true
  launcher=$(demo_launcher_pid)
  launcher_child=0
  demo_new_log_lines "$log" "$log_start" | grep -E 'L2KestruneLauncher.exe: updated by|in its place and starts it$|confirmed its start$|handed over to' |
    sed 's/^[^ ]* /launcher log: /'
  wait_for_window
  shot 1-launcher-updated
  # A double-click on the desktop shortcut while the new build updates: the
  # second start ends at once, and the one window goes on with the update.
  (cd "$client" && exec wine ./L2KestruneLauncher.exe) </dev/null >/dev/null 2>&1 &
  second=$!
  for _ in $(seq 1 100); do kill -0 $second 2>/dev/null || break; sleep 0.2; done
  if kill -0 $second 2>/dev/null; then
    echo "a second start of the launcher did not end" >&2
    second_start_failed=1
    kill $second 2>/dev/null || true
  fi
  wait $second 2>/dev/null || true
  echo "second start during the update: ended at once; launcher windows: $(xdotool search --name '^Kestrune$' 2>/dev/null | wc -l)"
  demo_new_log_lines "$log" "$log_start" | grep -E 'was started again while it runs for this client' |
    sed 's/^[^ ]* /launcher log: /'
  shot 1-second-start
fi

# Half way through the downloads the launcher is ended as a crash would end
# it; started again, it fetches only what it did not have yet.
cut=0
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ] && kill -0 $launcher 2>/dev/null; do
  if [ "$(stored_downloads)" -ge 20 ]; then cut=1; break; fi
  if [ -n "$(demo_new_errors "$log" "$log_start")" ]; then break; fi
  sleep 0.2
done
shot 2-updating
if [ $cut -eq 1 ]; then
  wine taskkill /f /im L2KestruneLauncher.exe >/dev/null 2>&1 || true
  wait_launcher 2>/dev/null || true
  had=$(stored_downloads)
  echo "ended the launcher half way through the update, as a crash would ($had files downloaded)"
  mark=$(demo_access_lines)
  start_launcher
  wait_for_window
  # Once the new start downloads again, its progress picks up where the first left off.
  for _ in $(seq 1 300); do
    [ "$(stored_downloads)" -gt "$had" ] && break
    kill -0 $launcher 2>/dev/null || break
    sleep 0.2
  done
  shot 3-resumed
fi

# Wait for release 2: every published file in place, no staging folder left.
updated=0
deadline=$((SECONDS + 240))
while [ $SECONDS -lt $deadline ] && kill -0 $launcher 2>/dev/null; do
  if python3 scripts/demo/check-client.py "$client" "$demo/content/v2" --quiet; then updated=1; break; fi
  if [ -n "$(demo_new_errors "$log" "$log_start")" ]; then break; fi
  sleep 0.5
done
if [ $updated -eq 1 ]; then
  # The final status reaches the window right after the staging folder goes.
  sleep 1.5
  shot 4-updated
  [ $cut -eq 1 ] && demo_fetched_since "$mark"
  # The pointer over PLAY, then the Spanish screen (and back to English, so
  # that the next run starts as this one did).
  if eval "$(xdotool search --name '^Kestrune$' getwindowgeometry --shell 2>/dev/null | grep -E '^(X|Y)=')"; then
    xdotool mousemove $((X + 249)) $((Y + 251)); sleep 0.5; shot 5-play-hover
    # Pressed, then released elsewhere: a press dragged off its button does nothing.
    xdotool mousedown 1; sleep 0.4; shot 5-play-pressed
    xdotool mousemove $((X + 600)) $((Y + 150)) mouseup 1; sleep 0.3
    xdotool mousemove $((X + 792)) $((Y + 14)) click 1; sleep 0.3
    xdotool mousemove $((X + 600)) $((Y + 150)); sleep 0.5; shot 6-spanish
    xdotool mousemove $((X + 825)) $((Y + 14)) click 1; sleep 0.3
    # By keyboard: Tab moves the focus from EN through the top bar's buttons
    # round to PLAY, drawn with its ring (Enter would press it).
    xdotool key Tab Tab Tab Tab Tab; sleep 0.5; shot 6-keyboard-focus
    # SETTINGS, yes to a new push-to-talk key, then the first extra mouse
    # button: saved into the demo client's Option.ini.
    xdotool mousemove $((X + 801)) $((Y + 507)) click 1; sleep 1
    box=$(xdotool search --name '^Zidaz Ididu - Assign key$' 2>/dev/null | head -n 1 || true)
    if [ -n "$box" ] && eval "$(xdotool getwindowgeometry --shell "$box" | sed 's/^/BOX_/' | grep -E '^BOX_(X|Y)=')"; then
      xdotool mousemove $((BOX_X + 112)) $((BOX_Y + 76)) click 1; sleep 0.6   # Yes
      xdotool mousemove $((X + 600)) $((Y + 150)); sleep 1.5; shot 7-capture
      xdotool click 8; sleep 0.6; shot 8-key-saved
    fi
    grep -q 'VK_05' "$client/system/Option.ini" && echo "push-to-talk key Mouse lateral 1 saved in $client/system/Option.ini"
    # PLAY: the game starts from the client's system folder, the launcher
    # closes, and the party-voice watcher and voice agent run beside the game.
    xdotool mousemove $((X + 249)) $((Y + 251)) click 1
    for _ in $(seq 1 100); do kill -0 $launcher 2>/dev/null || break; sleep 0.2; done
    played=0
    for _ in $(seq 1 50); do
      if xdotool search --name '^Lineage II$' >/dev/null 2>&1 && [ "$(demo_processes voice)" -ge 2 ]; then played=1; break; fi
      sleep 0.2
    done
    sleep 1
    shot 9-playing
    # A watcher start the system failed, tried again: said, not hidden.
    demo_new_log_lines "$log" "$log_start" | grep ' Zidaz Ididu auto-start: try ' | sed 's/^[^ ]* /launcher log: /' || true
    if [ $played -eq 1 ]; then
      echo "PLAY started the game; the launcher closed; running beside the game:"
      demo_processes list
      # The agent pairs with the voice server (every device is authorized
      # here) and authenticates; its runtime file says so.
      runtime=$client/system/ZidazIdiduRuntime.ini
      for _ in $(seq 1 150); do grep -q 'Connected=True' "$runtime" 2>/dev/null && break; sleep 0.2; done
      if grep -q 'Connected=True' "$runtime" 2>/dev/null; then
        echo "voice agent: $(grep '^Status=' "$runtime" | tr -d '\r' | cut -d= -f2-) ($runtime)"
        if [ "${demo_audio:-0}" = 1 ] && [ -f "$demo/voice/player.wav" ]; then
          # Borin and Cyra talk at once from the server; the agent mixes
          # them on the speaker.
          echo "the party's voice on the speaker: $(demo_heard 6) ms of Borin's and Cyra's voices in 6 s"
          # Who speaks shows in the panel over the game.
          if demo_game_shot "$shots/10-speaker-panel.png"; then
            echo "screenshot: $shots/10-speaker-panel.png"
          else
            echo "no speaker panel over the game while Borin and Cyra spoke" >&2
          fi
          # The player holds the push-to-talk button (the first extra mouse
          # button, bound above) over the game and speaks.
          xdotool mousemove 500 400 mousedown 8
          pulse_feed "$demo/voice/player.wav"
          sleep 0.5
          xdotool mouseup 8
          sleep 1.5
          grep -E 'voice from Adventurer-[0-9a-f]+ (started|ended)' "$demo/run/voiced/server.log" | sed 's/^[0-9T:Z-]* kestrune-voiced: /voice server: /' ||
            echo "the server heard nothing from the player" >&2
        fi
      else
        echo "the voice agent did not connect to the voice server:" >&2
        tr -d '\r' < "$runtime" >&2 2>/dev/null || true
        played=0
      fi
    else
      echo "PLAY did not start the game with its watcher and voice agent" >&2
    fi
  fi
else
  shot 4-failed
  echo "the client did not reach release 2:" >&2
  python3 scripts/demo/check-client.py "$client" "$demo/content/v2" >&2 || true
fi

# A polite close (WM_CLOSE), as the close button would, unless PLAY closed it.
kill -0 $launcher 2>/dev/null && { wine taskkill /im L2KestruneLauncher.exe >/dev/null 2>&1 || true; }
status=0
wait_launcher || status=$?
echo "launcher exited with status $status"
# The same launcher on a laptop at 150 % scaling: the prefix's DPI set to
# 144, the window is 1440 x 810 and drawn at that size.
if [ $updated -eq 1 ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
    echo "could not set 150 % scaling in the demo's Wine prefix" >&2
  start_launcher
  wait_for_window
  sleep 1
  shot 11-scaled-150
  if eval "$(xdotool search --name '^Kestrune$' getwindowgeometry --shell 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"; then
    echo "at 150 % scaling the window is ${WIDTH} x ${HEIGHT}"
  fi
  wine taskkill /im L2KestruneLauncher.exe >/dev/null 2>&1 || true
  wait_launcher 2>/dev/null || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 ||
    echo "could not set 100 % scaling back in the demo's Wine prefix" >&2
fi
# Release 3 changes about 1 % of one large package. With the game closed,
# the launcher started again fetches only the package's changed chunks.
if [ $updated -eq 1 ]; then
  wine taskkill /f /im L2.exe >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do [ "$(demo_processes voice)" -eq 0 ] && break; sleep 0.2; done
  demo_publish_release3
  mark=$(demo_access_lines)
  start_launcher
  wait_for_window
  released=0
  for _ in $(seq 1 150); do
    if python3 scripts/demo/check-client.py "$client" "$demo/content/v3" --quiet; then released=1; break; fi
    kill -0 $launcher 2>/dev/null || break
    sleep 0.4
  done
  sleep 1.5
  shot 12-release-3
  if [ $released -eq 1 ]; then
    demo_delta_fetched "$mark"
  else
    echo "the client did not reach release 3:" >&2
    python3 scripts/demo/check-client.py "$client" "$demo/content/v3" >&2 || true
    [ $status -ne 0 ] || status=1
  fi
  wine taskkill /im L2KestruneLauncher.exe >/dev/null 2>&1 || true
  wait_launcher 2>/dev/null || true
fi
errors=$(demo_new_errors "$log" "$log_start")
if [ -n "$errors" ]; then
  echo "the launcher logged errors:" >&2
  printf '%s\n' "$errors" >&2
  [ $status -ne 0 ] || status=1
fi
if [ $updated -ne 1 ] && [ $status -eq 0 ]; then status=1; fi
if [ $shots_failed -eq 1 ] && [ $status -eq 0 ]; then status=1; fi
if [ "${second_start_failed:-0}" -eq 1 ] && [ $status -eq 0 ]; then status=1; fi
if [ $headless -eq 1 ] && [ "${played:-0}" -ne 1 ] && [ $status -eq 0 ]; then status=1; fi
[ $status -eq 0 ] && echo "the demo client holds release 3; screenshots in $shots"
exit $status
