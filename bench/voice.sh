#!/usr/bin/env bash
# Voice hot paths: ADPCM encode and decode of a 320-sample frame (goal: well
# under 2 microseconds each), and sealing plus opening a 169-byte voice packet
# against the AES-256-GCM rate of `openssl speed` for 256-byte blocks in the
# same run (goal: at least 0.5 times its blocks per second).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target voice_bench >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
build/native/bin/voice_bench --benchmark_min_time=1 --benchmark_format=console --benchmark_out="$json" \
  --benchmark_out_format=json
openssl_bytes=$(openssl speed -evp aes-256-gcm -bytes 256 -seconds 3 2>/dev/null | awk '/^AES-256-GCM/ {print $2}' | tr -d k)
python3 - "$json" "$openssl_bytes" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
kbytes = float(sys.argv[2])  # openssl reports 1000s of bytes per second
openssl_blocks = kbytes * 1000 / 256
rates = {b["name"]: b for b in data["benchmarks"]}
ours = rates["BM_SealAndOpen169"]["items_per_second"]
print(f"encode 320 samples: {rates['BM_EncodeIMA320']['real_time']:.0f} ns (goal well under 2000 ns)")
print(f"decode 320 samples: {rates['BM_DecodeIMA320']['real_time']:.0f} ns (goal well under 2000 ns)")
print(f"openssl aes-256-gcm, 256-byte blocks: {openssl_blocks:,.0f} blocks/s")
print(f"ours, seal + open of a 169-byte voice packet: {ours:,.0f} packets/s")
print(f"ratio: {ours / openssl_blocks:.2f} (goal >= 0.5)")
PY
