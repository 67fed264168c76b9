# A private PulseAudio server for the voice tests and the demo: its own
# runtime folder (never the user's), two null sinks at 16 kHz mono, the
# default source fed by one and the default sink recorded from the other.
# Source this file; start it before the wineserver, so that Wine's audio
# driver finds it through PULSE_SERVER.
#
#   start_pulse DIR     exports PULSE_SERVER; KESTRUNE_PULSE_PID is its id
#   pulse_feed FILE.wav plays a 16 kHz mono WAV into the microphone side
#   start_pulse_feed FILE.wav  the same in the background; KESTRUNE_FEED_PID
#                       is the player's own id (stop it with kill)
#   pulse_record FILE   records the speaker side as 16 kHz mono s16le (background; stop with kill)
#   stop_pulse

KESTRUNE_PULSE_PID=
KESTRUNE_PULSE_SOCKET_DIR=
start_pulse() {
  local dir
  dir=$(mkdir -p "$1" && cd "$1" && pwd)
  rm -rf "$dir/runtime" "$dir/state" "$dir/native"
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  # A socket's path must fit an AF_UNIX address (108 bytes): from a deep
  # folder it lives in a short private folder of its own.
  local socket=$dir/native
  KESTRUNE_PULSE_SOCKET_DIR=
  if [ ${#socket} -gt 90 ]; then
    KESTRUNE_PULSE_SOCKET_DIR=$(mktemp -d /tmp/kestrune-pulse.XXXXXX) || return 1
    socket=$KESTRUNE_PULSE_SOCKET_DIR/native
  fi
  HOME=$dir/state PULSE_RUNTIME_PATH=$dir/runtime PULSE_STATE_PATH=$dir/state PULSE_CONFIG_PATH=$dir/state \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
    -L "module-null-sink sink_name=kestrune_mic rate=16000 channels=1 sink_properties=device.description=KestruneMicFeed" \
    -L "module-null-sink sink_name=kestrune_speaker rate=16000 channels=1 sink_properties=device.description=KestruneSpeaker" \
    </dev/null >"$dir/pulse.log" 2>&1 &
  KESTRUNE_PULSE_PID=$!
  export PULSE_SERVER=unix:$socket
  local i
  for i in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-source kestrune_mic.monitor
      pactl set-default-sink kestrune_speaker
      return 0
    fi
    kill -0 "$KESTRUNE_PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "could not start PulseAudio:" >&2
  cat "$dir/pulse.log" >&2
  return 1
}

pulse_feed() {
  pacat --playback -d kestrune_mic --latency-msec=20 --file-format=wav "$1"
}

KESTRUNE_FEED_PID=
start_pulse_feed() {
  pacat --playback -d kestrune_mic --latency-msec=20 --file-format=wav "$1" &
  KESTRUNE_FEED_PID=$!
}

pulse_record() {
  parec -d kestrune_speaker.monitor --rate=16000 --channels=1 --format=s16le --latency-msec=20 > "$1"
}

stop_pulse() {
  if [ -n "$KESTRUNE_PULSE_PID" ]; then
    kill "$KESTRUNE_PULSE_PID" 2>/dev/null || true
    wait "$KESTRUNE_PULSE_PID" 2>/dev/null || true
    KESTRUNE_PULSE_PID=
  fi
  if [ -n "$KESTRUNE_PULSE_SOCKET_DIR" ]; then
    rm -rf "$KESTRUNE_PULSE_SOCKET_DIR"
    KESTRUNE_PULSE_SOCKET_DIR=
  fi
}
