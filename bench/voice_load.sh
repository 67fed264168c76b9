#!/usr/bin/env bash
# kestrune-voiced under load (bench/voice_load.cpp): 256 agents in 32 parties
# of 8 on loopback, talking as players do (talks of 1-4 s at random times,
# two or three members of a party often at once), for 60 s; then a smaller
# party set through a relay that delays each packet 25 ms plus 0-20 ms each
# way and loses 1 % (bench/udp_relay.py), as Wi-Fi would.
# Reports the frames the listeners could play against what was sent to
# them, the delay from send to arrival (median, 99th percentile) and the
# server's processor time. Goals on loopback: every frame relayed, the 99th
# percentile under 2 ms, the server under 10 % of one core. After the server,
# the same talk goes through bench/relay_floor.cpp, which only receives and
# sends as the server does (nothing opened or sealed): the processor time
# any relay costs on this machine, the baseline for the server's figure.
#   bash bench/voice_load.sh [SECONDS] [PARTIES] [PARTY_SIZE]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60} parties=${2:-32} size=${3:-8}
cmake --preset native >/dev/null
cmake --build build/native --target kestrune-voiced voice_load relay_floor >/dev/null
work=$PWD/build/bench/voice-load
mkdir -p "$work"
[ -f "$work/keys/voice-private.pem" ] || build/native/bin/kestrune-voiced keygen --out "$work/keys" >/dev/null
# The server (and the floor relay) on one core and the generator on
# another, so that every run measures the same layout: left to the
# scheduler, the two sometimes share a core, where the server's wakeups and
# the generator's cost far less than across cores and its figure falls by
# half or more (the delay rises as each waits for the other).
pin_server= pin_load=
if [ "$(nproc)" -ge 2 ] && command -v taskset >/dev/null; then pin_server="taskset -c 1" pin_load="taskset -c 0"; fi
server= relay= floor=
trap 'kill $server $relay $floor 2>/dev/null; wait $server $relay $floor 2>/dev/null' EXIT

# start_server: a fresh state folder; every device authorized, and the
# parties and names set, as a game server would before anyone authenticates.
start_server() {
  local parties=$1 size=$2
  rm -rf "$work/state" "$work/port"
  $pin_server build/native/bin/kestrune-voiced serve --key "$work/keys/voice-private.pem" --state "$work/state" \
    --listen 127.0.0.1:0 --port-file "$work/port" 2>"$work/server.log" &
  server=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  local p m id ids
  for p in $(seq 0 $((parties - 1))); do
    ids=()
    for m in $(seq 0 $((size - 1))); do
      id=$(printf '10ad%020d%04x%04x' 0 "$p" "$m")
      ids+=("$id")
      build/native/bin/kestrune-voiced authorize --state "$work/state" "$id" >/dev/null
      build/native/bin/kestrune-voiced name --state "$work/state" "$id" "P${p}M${m}" >/dev/null
    done
    build/native/bin/kestrune-voiced party --state "$work/state" "party$p" "${ids[@]}" >/dev/null
  done
}

stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
}

echo "== loopback: $parties parties of $size"
start_server "$parties" "$size"
rm -f "$work/floor.port"
$pin_server build/native/bin/relay_floor "$work/floor.port" $((seconds * 2 + 240)) &
floor=$!
for _ in $(seq 1 100); do [ -s "$work/floor.port" ] && break; sleep 0.05; done
$pin_load build/native/bin/voice_load "$(cat "$work/port")" "$work/keys/voice-public.der" "$seconds" "$parties" "$size" "$server" \
  1 "$(cat "$work/floor.port")" "$floor"
kill "$floor" 2>/dev/null || true
wait "$floor" 2>/dev/null || true
floor=
stop_server

relay_parties=4
echo "== through a relay of 25 ms + 0-20 ms each way, 1 % lost: $relay_parties parties of $size"
start_server "$relay_parties" "$size"
rm -f "$work/relay.port"
/usr/bin/python3 bench/udp_relay.py "$(cat "$work/port")" "$work/relay.port" 25 20 1 $((seconds + 240)) &
relay=$!
for _ in $(seq 1 100); do [ -s "$work/relay.port" ] && break; sleep 0.05; done
$pin_load build/native/bin/voice_load "$(cat "$work/relay.port")" "$work/keys/voice-public.der" "$seconds" "$relay_parties" \
  "$size" "$server"
kill "$relay" 2>/dev/null || true
wait "$relay" 2>/dev/null || true
relay=
stop_server
