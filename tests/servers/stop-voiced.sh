#!/usr/bin/env bash
# Stops what start-voiced.sh started in OUT.
out=$1
if [ -f "$out/pid" ]; then
  kill "$(cat "$out/pid")" 2>/dev/null || true
  rm -f "$out/pid"
fi
exit 0
