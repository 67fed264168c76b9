# Helpers for running the Windows build under Wine, headless. Source this file.
#
# Every process of one session shares a private prefix, HOME and TMPDIR (the
# wineserver socket lives under TMPDIR), one persistent wineserver and one X
# display, which must exist before the wineserver starts.

KESTRUNE_SRC=${KESTRUNE_SRC:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

# wine_env BUILD_DIR: exports the private Wine environment of a build tree.
wine_env() {
  local build=${1:-$KESTRUNE_SRC/build/windows}
  local base
  base=$(mkdir -p "$build/wine" && cd "$build/wine" && pwd)
  mkdir -p "$base/home" "$base/tmp"
  chmod 700 "$base/tmp"
  export WINEPREFIX=$base/prefix
  export HOME=$base/home
  export TMPDIR=$base/tmp
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d;mscoree=;mshtml="
  export WINEARCH=win64
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy
}

# start_xvfb: starts a private X server (1920x1080) and exports DISPLAY.
KESTRUNE_XVFB_PID=
start_xvfb() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    KESTRUNE_XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
    if kill -0 "$KESTRUNE_XVFB_PID" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}

stop_xvfb() {
  if [ -n "$KESTRUNE_XVFB_PID" ]; then
    kill "$KESTRUNE_XVFB_PID" 2>/dev/null || true
    wait "$KESTRUNE_XVFB_PID" 2>/dev/null || true
    KESTRUNE_XVFB_PID=
  fi
}

# start_wine_session: persistent wineserver, prefix made on first use, fonts mapped.
# The wineserver runs in the foreground of a background job, so that its own
# process id is known (KESTRUNE_WINESERVER_PID) and stop_wine_session can make
# sure it is gone.
KESTRUNE_WINESERVER_PID=
start_wine_session() {
  mkdir -p "$WINEPREFIX"
  wineserver -f -p </dev/null >/dev/null 2>&1 &
  KESTRUNE_WINESERVER_PID=$!
  if [ ! -f "$WINEPREFIX/.kestrune-prefix-3" ]; then
    echo "creating Wine prefix in $WINEPREFIX"
    timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; return 1; }
    # A crashing test program ends with an error instead of waiting in a debugger.
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true
    # Fonts the launcher asks for, mapped to free fonts (DejaVu Sans also has
    # the gear and refresh symbols of the top bar).
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Georgia /t REG_SZ /d 'DejaVu Serif' /f >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ /d 'DejaVu Sans' /f >/dev/null 2>&1 || true
    # Visual styles on, as on a Windows 10 desktop: Wine's own light theme.
    local theme='HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager'
    wine reg add "$theme" /v DllName /t REG_SZ /d 'C:\windows\resources\themes\light\light.msstyles' /f >/dev/null 2>&1 || true
    wine reg add "$theme" /v ColorName /t REG_SZ /d Blue /f >/dev/null 2>&1 || true
    wine reg add "$theme" /v SizeName /t REG_SZ /d NormalSize /f >/dev/null 2>&1 || true
    wine reg add "$theme" /v ThemeActive /t REG_SZ /d 1 /f >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.kestrune-prefix-3"
  fi
  # Start Wine's background services now, with their output going nowhere:
  # started later by a test program they would inherit its output pipe, and
  # CTest would wait for that pipe to close for ever.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# stop_wine_session: ends every Wine process of the prefix, then the server
# (saving the registry), then makes sure the server's own process is gone.
stop_wine_session() {
  wineserver -k 2>/dev/null || true
  if [ -n "$KESTRUNE_WINESERVER_PID" ]; then
    local i
    for i in $(seq 1 100); do
      kill -0 "$KESTRUNE_WINESERVER_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$KESTRUNE_WINESERVER_PID" 2>/dev/null || true
    wait "$KESTRUNE_WINESERVER_PID" 2>/dev/null || true
    KESTRUNE_WINESERVER_PID=
  else
    wineserver -w 2>/dev/null || true
  fi
  # The server's processes die with it; wait until none of them runs on.
  local j
  for j in $(seq 1 100); do
    [ -z "$(wine_prefix_pids)" ] && break
    sleep 0.05
  done
}

# wine_prefix_pids: the live Wine processes (programs and servers) that run in
# this session's prefix.
wine_prefix_pids() {
  local p comm
  for p in /proc/[0-9]*; do
    comm=$(cat "$p/comm" 2>/dev/null) || continue
    case $comm in
      *.exe | wine* ) ;;
      *) continue ;;
    esac
    { tr '\0' '\n' < "$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null && echo "${p#/proc/}"
  done
  return 0
}
