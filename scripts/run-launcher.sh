#!/usr/bin/env bash
# Builds L2KestruneLauncher.exe and starts the launcher window under Wine from
# a demo client folder. With a usable $DISPLAY the window opens there and the
# script waits until it is closed; without one it runs under a private Xvfb,
# saves a screenshot and closes the launcher again.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

bash scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build build/windows --target L2KestruneLauncher -j "$(nproc)"

client=$src/build/demo/client
mkdir -p "$client/system"
cp build/windows/bin/L2KestruneLauncher.exe "$client/"
shot=$src/build/demo/launcher.png

source scripts/lib/wine.sh
wine_env "$src/build/windows"

headless=1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then headless=0; fi

if [ $headless -eq 0 ]; then
  trap 'stop_wine_session' EXIT
  start_wine_session
  echo "launcher window on $DISPLAY; close it to end"
  (cd "$client" && wine ./L2KestruneLauncher.exe)
  echo "launcher exited with status $?"
  exit 0
fi

trap 'stop_wine_session; stop_xvfb' EXIT
start_xvfb
start_wine_session
(cd "$client" && wine ./L2KestruneLauncher.exe) &
launcher=$!
# Wait for the window, then for its fade-in.
for _ in $(seq 1 100); do
  xdotool search --name '^Kestrune$' >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 2
import -display "$DISPLAY" -window root "$shot"
echo "screenshot of the launcher window: $shot"
# A polite close (WM_CLOSE), as the close button would.
wine taskkill /im L2KestruneLauncher.exe >/dev/null 2>&1 || true
status=0
wait $launcher || status=$?
echo "launcher exited with status $status"
