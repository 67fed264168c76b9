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

# start_xvfb: starts a private X server (1920x1080) and exports DISPLAY. The
# server picks a free display number itself and reports it (-displayfd), so
# that tests starting side by side never share one.
KESTRUNE_XVFB_PID=
start_xvfb() {
  local report i n=
  report=$(mktemp "${TMPDIR:-/tmp}/kestrune-xvfb.XXXXXX") || return 1
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$report" >/dev/null 2>&1 &
  KESTRUNE_XVFB_PID=$!
  for i in $(seq 1 400); do
    n=$(tr -dc '0-9' < "$report")
    [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$KESTRUNE_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$report"
  if [ -n "$n" ] && kill -0 "$KESTRUNE_XVFB_PID" 2>/dev/null; then
    export DISPLAY=":$n"
    return 0
  fi
  echo "could not start Xvfb" >&2
  stop_xvfb
  return 1
}

stop_xvfb() {
  if [ -n "$KESTRUNE_XVFB_PID" ]; then
    kill "$KESTRUNE_XVFB_PID" 2>/dev/null || true
    wait "$KESTRUNE_XVFB_PID" 2>/dev/null || true
    KESTRUNE_XVFB_PID=
  fi
}

# The project's settings of a prefix; a prefix that has them holds this file.
KESTRUNE_PREFIX_STAMP=.kestrune-prefix-3

# wine_prefix_settings: makes the prefix $WINEPREFIX and gives it the
# project's settings (its wineserver is started on demand).
wine_prefix_settings() {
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
}

# wine_prepare_template DIR: a prefix with the project's settings made once at
# DIR (again when Wine changes), for copies: KESTRUNE_WINE_TEMPLATE names it.
# Its own wineserver has ended when this returns, so that its registry is on
# disk. Callers side by side wait for the one that makes it.
wine_prepare_template() {
  local template=$1 version
  version=$(wine --version 2>/dev/null)
  mkdir -p "$(dirname "$template")" || return 1
  (
    flock 9 || exit 1
    [ "$(cat "$template/$KESTRUNE_PREFIX_STAMP" 2>/dev/null)" = "$version" ] && exit 0
    echo "creating the Wine prefix template in $template"
    rm -rf "$template" "$template.new"
    mkdir -p "$template.new"
    export WINEPREFIX=$template.new
    wine_prefix_settings || exit 1
    timeout 120 wineserver -w || { wineserver -k; exit 1; }
    # The user's folders (Desktop, Documents, Templates, ...) are links to
    # $HOME in a new prefix: as folders of their own, every copy has its own.
    local link
    find "$WINEPREFIX/drive_c/users" -type l | while read -r link; do
      rm -f "$link" && mkdir -p "$link"
    done
    echo "$version" > "$WINEPREFIX/$KESTRUNE_PREFIX_STAMP"
    mv "$template.new" "$template"
  ) 9>"$template.lock"
}

# wine_copy_prefix FROM TO: a prefix of its own at TO, made from FROM in a
# moment: the system's programs and libraries (drive_c/windows/system32,
# syswow64, winsxs), which Wine only reads, are shared as hard links; every
# other file (the registry among them) is a copy of its own.
wine_copy_prefix() {
  local from=$1 to=$2
  rm -rf "$to" "$to.copy"
  cp -al "$from" "$to.copy" || return 1
  find "$to.copy" \( -path "$to.copy/drive_c/windows/system32" -o -path "$to.copy/drive_c/windows/syswow64" \
    -o -path "$to.copy/drive_c/windows/winsxs" \) -prune -o -type f -links +1 \
    -exec sh -c 'for f; do cp -p "$f" "$f.own" && mv -f "$f.own" "$f"; done' sh {} + || return 1
  mv "$to.copy" "$to"
}

# start_wine_session: persistent wineserver and a prefix with the project's
# settings, made on first use: a copy of the template KESTRUNE_WINE_TEMPLATE
# when it is set (made first if need be), else made here.
# The wineserver runs in the foreground of a background job, so that its own
# process id is known (KESTRUNE_WINESERVER_PID) and stop_wine_session can make
# sure it is gone.
KESTRUNE_WINESERVER_PID=
start_wine_session() {
  if [ -n "${KESTRUNE_WINE_TEMPLATE:-}" ] && [ ! -e "$WINEPREFIX" ]; then
    wine_prepare_template "$KESTRUNE_WINE_TEMPLATE" || { echo "no Wine prefix template" >&2; return 1; }
    wine_copy_prefix "$KESTRUNE_WINE_TEMPLATE" "$WINEPREFIX" || { echo "could not copy the Wine prefix template" >&2; return 1; }
  fi
  mkdir -p "$WINEPREFIX"
  # A server an earlier session of this prefix left running goes first.
  wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
  # What the server says is kept beside the session's temporary files, and
  # shown when it does not come up.
  wineserver -f -p </dev/null >"$TMPDIR/wineserver.log" 2>&1 &
  KESTRUNE_WINESERVER_PID=$!
  # No Wine program may start before it listens: one would start a server
  # of its own, which ends when its last program does, and this one, finding
  # the place taken, would end at once.
  local i
  for i in $(seq 1 600); do
    [ -S "/proc/$KESTRUNE_WINESERVER_PID/cwd/socket" ] && break
    kill -0 "$KESTRUNE_WINESERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  if ! [ -S "/proc/$KESTRUNE_WINESERVER_PID/cwd/socket" ]; then
    local ended=running
    if ! kill -0 "$KESTRUNE_WINESERVER_PID" 2>/dev/null; then
      wait "$KESTRUNE_WINESERVER_PID"
      ended="ended with status $?"
    fi
    echo "the wineserver of $WINEPREFIX did not start ($ended); it said:" >&2
    sed 's/^/  wineserver: /' "$TMPDIR/wineserver.log" >&2
    ls -la "$TMPDIR"/wine-*/* >&2 2>/dev/null
    KESTRUNE_WINESERVER_PID=
    return 1
  fi
  if [ ! -f "$WINEPREFIX/$KESTRUNE_PREFIX_STAMP" ]; then
    echo "creating Wine prefix in $WINEPREFIX"
    wine_prefix_settings || return 1
    touch "$WINEPREFIX/$KESTRUNE_PREFIX_STAMP"
  fi
  # Start Wine's background services now, with their output going nowhere:
  # started later by a test program they would inherit its output pipe, and
  # CTest would wait for that pipe to close for ever.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# wine_new_prefix: with a template (KESTRUNE_WINE_TEMPLATE), the session's
# prefix is made again from it by the next start_wine_session, so that
# nothing an earlier run left in it counts; without one it is kept.
wine_new_prefix() {
  if [ -n "${KESTRUNE_WINE_TEMPLATE:-}" ]; then rm -rf "$WINEPREFIX"; fi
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
  local p program
  for p in /proc/[0-9]*; do
    # A Windows program's first argument is its .exe (its name in comm may
    # be cut short); the servers and loaders are Wine's own.
    IFS= read -r -d '' program 2>/dev/null < "$p/cmdline" || continue
    case $program in
      *.[eE][xX][eE] | *wine* ) ;;
      *) continue ;;
    esac
    { tr '\0' '\n' < "$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null && echo "${p#/proc/}"
  done
  return 0
}
