#!/usr/bin/env bash
# Starts kestrune-voiced on 127.0.0.1 (a free port, written to OUT/port) with
# every device authorized, for the Windows tests of the real executable.
# Usage: start-voiced.sh OUT VOICED PRIVATE_KEY
set -euo pipefail
out=$1 voiced=$2 key=$3
bash "$(dirname "$0")/stop-voiced.sh" "$out"
rm -rf "$out"
mkdir -p "$out"
"$voiced" serve --key "$key" --state "$out/state" --listen 127.0.0.1:0 --port-file "$out/port" --allow-all --one-party \
  </dev/null >/dev/null 2>>"$out/server.log" &
echo $! > "$out/pid"
for _ in $(seq 1 100); do
  [ -s "$out/port" ] && exit 0
  sleep 0.05
done
echo "kestrune-voiced did not start:" >&2
cat "$out/server.log" >&2
exit 1
