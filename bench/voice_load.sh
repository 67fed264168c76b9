#!/usr/bin/env bash
# kestrune-voiced under load on loopback: 256 agents in 32 parties of 8, one
# talker per party at 50 frames a second, for 60 s (bench/voice_load.cpp).
# Reports the server's processor time per session, relay latency (median,
# 99th percentile) and frames the server did not deliver. Goals: under 25 %
# of one core for all 256, 99th percentile under 2 ms, nothing lost.
#   bash bench/voice_load.sh [SECONDS] [PARTIES] [PARTY_SIZE]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60} parties=${2:-32} size=${3:-8}
cmake --preset native >/dev/null
cmake --build build/native --target kestrune-voiced voice_load >/dev/null
work=$PWD/build/bench/voice-load
rm -rf "$work/state" "$work/port"
mkdir -p "$work"
[ -f "$work/keys/voice-private.pem" ] || build/native/bin/kestrune-voiced keygen --out "$work/keys" >/dev/null
build/native/bin/kestrune-voiced serve --key "$work/keys/voice-private.pem" --state "$work/state" \
  --listen 127.0.0.1:0 --port-file "$work/port" --allow-all 2>"$work/server.log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null' EXIT
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
# The parties, as a game server would set them, before anyone authenticates.
for p in $(seq 0 $((parties - 1))); do
  ids=()
  for m in $(seq 0 $((size - 1))); do ids+=("$(printf '10ad%020d%04x%04x' 0 "$p" "$m")"); done
  build/native/bin/kestrune-voiced party --state "$work/state" "party$p" "${ids[@]}" >/dev/null
done
build/native/bin/voice_load "$(cat "$work/port")" "$work/keys/voice-public.der" "$seconds" "$parties" "$size" "$server"
