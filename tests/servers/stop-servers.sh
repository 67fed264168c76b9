#!/usr/bin/env bash
# Stops what start-servers.sh started in OUT.
out=$1
[ -d "$out" ] || exit 0
for name in fault rogue proxy tinyproxy relay delay; do
  if [ -f "$out/$name.pid" ]; then kill "$(cat "$out/$name.pid")" 2>/dev/null || true; rm -f "$out/$name.pid"; fi
done
if [ -f "$out/nginx.pid" ]; then kill "$(cat "$out/nginx.pid")" 2>/dev/null || true; fi
exit 0
