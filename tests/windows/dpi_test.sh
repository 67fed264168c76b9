#!/usr/bin/env bash
# The launcher window on scaled screens, under Wine with the prefix's DPI set
# to 144 (150 %) and 192 (200 %): the window's size, legible text drawn at
# that size (screenshots), and the real pointer's hover, press and key
# capture landing on the right buttons; the keyboard's focus ring round
# PLAY, drawn at that scale.
# Usage: dpi_test.sh WINDOWS_BUILD OUT
set -uo pipefail
win=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/scripts/lib/wine.sh"
source "$src/scripts/lib/poll.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
launcher_pid=
cleanup() {
  { stop_wine_session; [ -n "$launcher_pid" ] && wait "$launcher_pid"; } 2>/dev/null
  stop_xvfb
}
trap cleanup EXIT

wine_env "$out"
# A fresh copy of the build tree's prefix: nothing an earlier run left counts.
wine_new_prefix
start_xvfb || exit 1
start_wine_session || exit 1
appdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | head -n 1)

# A client with a game settings file to bind the key into, no update check at
# start (the build's update host does not answer here), and cached news whose
# titles hold an ampersand.
client=$out/client
rm -rf "$client"
mkdir -p "$client/system"
cp "$win/bin/L2KestruneLauncher.exe" "$client/"
printf '[ZidazIdidu]\r\nEnabled=true\r\nPushToTalk=true\r\nPushToTalkKey=VK_56\r\n' > "$client/system/Option.ini"
printf '{"checkUpdatesOnStart": false}' > "$client/launcher-settings.json"

# canvas X Y -> window pixels of a W x H client area.
to_window() { echo "$(($1 * W / 1280 + W / 2560)) $(($2 * H / 720 + H / 1440))"; }
# Mean absolute difference of two crops of the same size, 0..255.
crop_diff() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
from PIL import Image, ImageChops
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
d = ImageChops.difference(a, b).getdata()
print(int(sum(sum(px) for px in d) / (3 * len(d))))
EOF
}
shot() { import -display "$DISPLAY" -window root -crop "${W}x${H}+${X}+${Y}" +repage "$1" 2>/dev/null; }
# Whether two pictures are alike to the pixel.
alike() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
from PIL import Image, ImageChops
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
sys.exit(0 if a.size == b.size and ImageChops.difference(a, b).getbbox() is None else 1)
EOF
}
# Whether the window holds still (its fade-in over): two looks 0.1 s apart alike.
window_still() { shot "$out/still-a.png" && sleep 0.1 && shot "$out/still-b.png" && alike "$out/still-a.png" "$out/still-b.png"; }
# Whether PLAY's picture on a new screenshot FILE differs from the start's
# by 3 or more (its hover picture), or by less.
play_differs() { shot "$1" && [ "$(crop_diff "$(crop_canvas "$1" 153 287 512 384)" "$(crop_canvas "$out/$dpi-start.png" 153 287 512 384)")" -ge 3 ]; }
play_as_at_start() { ! play_differs "$1"; }
# The focus ring's light pixels above PLAY on a new screenshot FILE, and
# whether they make a ring at this scale.
ring_pixels() {
  shot "$1" && /usr/bin/python3 - "$(crop_canvas "$1" 148 282 517 289)" <<'EOF2'
import sys
from PIL import Image
px = Image.open(sys.argv[1]).convert("RGB").getdata()
print(sum(1 for r, g, b in px if r > 235 and 205 < g < 245 and 120 < b < 180))
EOF2
}
ring_drawn() { [ "$(ring_pixels "$1")" -ge $((300 * dpi / 96)) ]; }
language_is() { [ "$(cat "$appdata/Roaming/L2Kestrune/language.txt" 2>/dev/null)" = "$1" ]; }
key_bound() { tr -d '\r' < "$client/system/Option.ini" | grep -q "^PushToTalkKey=$1\$"; }
crop_canvas() {  # file left top right bottom (canvas) -> stdout file name
  /usr/bin/python3 - "$@" "$W" "$H" <<'EOF'
import sys
from PIL import Image
f, l, t, r, b, w, h = sys.argv[1], *map(int, sys.argv[2:])
Image.open(f).crop((l * w // 1280, t * h // 720, r * w // 1280, b * h // 720)).save(f + ".crop.png")
print(f + ".crop.png")
EOF
}

for dpi in 144 192; do
  echo "== $dpi DPI"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  rm -rf "$appdata/Local/L2Kestrune" "$appdata/Roaming/L2Kestrune"
  mkdir -p "$appdata/Local/L2Kestrune"
  printf '%s' '{"ok": true, "news": [
    {"title": "Maps & Music of the Frozen Coast", "summary": "R&D notes: new areas & sounds", "date": "2026-12-01", "url": "https://localhost/news/1"},
    {"title": "Sieges & Castles", "summary": "Weekend event", "date": "2026-12-02", "url": "https://localhost/news/2"}]}' \
    > "$appdata/Local/L2Kestrune/news.json"
  (cd "$client" && exec wine ./L2KestruneLauncher.exe) </dev/null >/dev/null 2>&1 &
  launcher_pid=$!
  wid=
  for _ in $(seq 1 150); do wid=$(xdotool search --name '^Kestrune$' 2>/dev/null | head -n 1); [ -n "$wid" ] && break; sleep 0.1; done
  [ -n "$wid" ] || { fail "$dpi: no launcher window"; continue; }
  eval "$(xdotool getwindowgeometry --shell "$wid" | sed 's/^/WIN_/')"
  X=$WIN_X Y=$WIN_Y W=$WIN_WIDTH H=$WIN_HEIGHT
  within 10 window_still || echo "$dpi: the window did not hold still"
  want_w=$((960 * dpi / 96)) want_h=$((540 * dpi / 96))
  if [ "$want_h" -gt 1080 ]; then want_h=1080 want_w=1920; fi
  echo "window ${W}x${H} at ${X},${Y} (expected ${want_w}x${want_h})"
  [ "$W" -eq "$want_w" ] && [ "$H" -eq "$want_h" ] || fail "$dpi: window is ${W}x${H}, expected ${want_w}x${want_h}"
  [ "$X" -eq $(((1920 - W) / 2)) ] && [ "$Y" -eq $(((1080 - H) / 2)) ] || fail "$dpi: window not centred (${X},${Y})"
  shot "$out/$dpi-start.png"

  # Hover over PLAY with the real pointer: the picture changes to its hover
  # state; away from it, it is back.
  read -r px py < <(to_window 330 335)
  xdotool mousemove $((X + px)) $((Y + py))
  within 5 play_differs "$out/$dpi-play-hover.png"
  xdotool mousemove $((X + 20)) $((Y + H / 2))
  within 5 play_as_at_start "$out/$dpi-no-hover.png"
  d=$(crop_diff "$(crop_canvas "$out/$dpi-play-hover.png" 153 287 512 384)" "$(crop_canvas "$out/$dpi-no-hover.png" 153 287 512 384)")
  echo "PLAY hover changes its picture by $d"
  [ "$d" -ge 3 ] || fail "$dpi: hovering PLAY did not show its hover picture"

  # By keyboard: a click away from every button gives the window the focus
  # (and hides the ring); Shift+Tab then Tab come back to PLAY, now with the
  # focus ring drawn round it at this scale.
  read -r ax ay < <(to_window 700 200)
  # (The window shows nothing of having taken the click or the first key.)
  xdotool mousemove $((X + ax)) $((Y + ay)) click 1; sleep 0.3
  xdotool key shift+Tab; sleep 0.2; xdotool key Tab
  within 5 ring_drawn "$out/$dpi-focus-play.png"
  ring=$(ring_pixels "$out/$dpi-focus-play.png")
  echo "focus ring above PLAY: $ring light pixels"
  [ "${ring:-0}" -ge $((300 * dpi / 96)) ] || fail "$dpi: no focus ring round PLAY after Shift+Tab, Tab"

  # A press on ES switches the language (the file the launcher writes says so).
  read -r ex ey < <(to_window 1057 19)
  xdotool mousemove $((X + ex)) $((Y + ey)) click 1
  within 5 language_is es
  lang=$(cat "$appdata/Roaming/L2Kestrune/language.txt" 2>/dev/null)
  [ "$lang" = "es" ] || fail "$dpi: the click on ES did not switch the language (language.txt: '$lang')"
  shot "$out/$dpi-spanish.png"
  read -r nx ny < <(to_window 1101 19)
  xdotool mousemove $((X + nx)) $((Y + ny)) click 1
  within 5 language_is en || fail "$dpi: the click on EN did not switch the language back"

  # SETTINGS opens the key question; YES starts the capture; the left click
  # is refused with a hint; the first extra mouse button is bound.
  read -r sx sy < <(to_window 1069 676)
  xdotool mousemove $((X + sx)) $((Y + sy)) click 1
  box=
  for _ in $(seq 1 50); do box=$(xdotool search --name 'Zidaz Ididu - Assign key' 2>/dev/null | head -n 1); [ -n "$box" ] && break; sleep 0.1; done
  if [ -z "$box" ]; then
    fail "$dpi: the click on SETTINGS opened no question"
  else
    xdotool windowactivate --sync "$box" 2>/dev/null; sleep 0.3
    xdotool key --window "$box" Return
    for _ in $(seq 1 50); do xdotool search --name 'Zidaz Ididu - Assign key' >/dev/null 2>&1 || break; sleep 0.1; done
    sleep 0.5  # the capture starts as the box goes
    # A left click on the launcher, away from every button.
    read -r lx ly < <(to_window 700 200)
    xdotool mousemove $((X + lx)) $((Y + ly)) click 1; sleep 0.5  # a binding would be written by now
    shot "$out/$dpi-capture-left-click.png"
    grep -q 'PushToTalkKey=VK_56' "$client/system/Option.ini" || fail "$dpi: the left click was bound"
    xdotool click 8
    within 5 key_bound VK_05
    shot "$out/$dpi-key-saved.png"
    key_bound VK_05 || { fail "$dpi: the extra button was not bound"; tr -d '\r' < "$client/system/Option.ini"; }
  fi
  printf '[ZidazIdidu]\r\nEnabled=true\r\nPushToTalk=true\r\nPushToTalkKey=VK_56\r\n' > "$client/system/Option.ini"

  # The close button, scaled too, ends the launcher.
  read -r cx cy < <(to_window 1256 19)
  xdotool mousemove $((X + cx)) $((Y + cy)) click 1
  for _ in $(seq 1 50); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$launcher_pid" 2>/dev/null && { fail "$dpi: the close button did not close the launcher"; kill "$launcher_pid"; }
  wait "$launcher_pid" 2>/dev/null
  launcher_pid=
done
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

echo "screenshots in $out"
if [ "$failures" -eq 0 ]; then echo "dpi test passed"; else echo "$failures failure(s)"; fi
[ "$failures" -eq 0 ]
