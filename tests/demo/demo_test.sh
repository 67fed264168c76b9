#!/usr/bin/env bash
# The README's main job, headless: the demo launcher brings its client from
# release 1 to the published release 2, logs no error, and leaves no server
# or Wine process running afterwards.
# Usage: demo_test.sh SHOTS_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
shots=$1

# The processes the demo starts (servers, Xvfb, Wine and its programs) all run
# with the demo's Wine prefix in their environment; list them as pids.
demo_prefix=$src/build/demo/wine/prefix
demo_processes() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' < "$p/environ" | grep -qxF "WINEPREFIX=$demo_prefix"; } 2>/dev/null && echo "${p#/proc/}"
  done
  return 0
}
before=$(demo_processes | sort)

status=0
bash "$src/scripts/run-launcher.sh" --headless --shots "$shots" || status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: the headless demo exited with status $status"
fi

# The client against the signed manifest the site serves: every entry there,
# with its size and SHA-256.
python3 - "$src/build/demo/client" "$src/build/demo/site/patch/manifest.json" <<'PY' || status=1
import hashlib, json, os, sys
client, manifest = sys.argv[1:]
files = json.load(open(manifest))["files"]
bad = []
for f in files:
    path = os.path.join(client, *f["path"].split("/"))
    try:
        data = open(path, "rb").read()
    except OSError:
        bad.append(f["path"] + ": missing")
        continue
    if len(data) != f["size"] or hashlib.sha256(data).hexdigest() != f["sha256"]:
        bad.append(f["path"] + ": differs")
for b in bad[:10]:
    print("FAIL: " + b)
print(f"{len(files) - len(bad)}/{len(files)} published files in place")
sys.exit(1 if bad else 0)
PY

# Nothing the demo started runs on (Wine's processes may take a moment to go).
left=
for _ in $(seq 1 100); do
  left=$(comm -13 <(printf '%s\n' "$before") <(demo_processes | sort) | grep -v '^$' || true)
  [ -z "$left" ] && break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "FAIL: processes left behind:"
  for p in $left; do ps -o pid=,comm=,args= -p "$p"; done
  status=1
fi
[ $status -eq 0 ] && echo "demo passed; screenshots in $shots"
exit $status
