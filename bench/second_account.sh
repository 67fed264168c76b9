#!/usr/bin/env bash
# Refreshing a second-account folder of 10,000 unchanged files in 200 folders
# against `cp -al` of the same tree into a new folder, in the same run.
# Goal: a refresh takes at most 3 times as long. The first build is reported too.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target clone_account >/dev/null
work=$PWD/build/bench/second-account
root=$work/client
if [ ! -f "$work/.ready" ]; then
  rm -rf "$work"
  mkdir -p "$root/system"
  printf 'the game' > "$root/system/L2.exe"
  python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(200):
    folder = os.path.join(root, "data", f"d{d:03d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(50):
        with open(os.path.join(folder, f"f{f:02d}.dat"), "wb") as out:
            out.write(os.urandom(512))
PY
  touch "$work/.ready"
fi
source bench/lib.sh

fresh() { rm -rf "$root/_Kestrune_Cuenta2" "$work/copy"; }
first=$(BEST_SETUP=fresh best build/native/bin/clone_account "$root")
build/native/bin/clone_account "$root"
refresh=$(best build/native/bin/clone_account "$root")
baseline=$(BEST_SETUP=fresh best cp -al "$root" "$work/copy")
fresh
files=$(find "$root" -type f -not -path '*/_Kestrune_Cuenta2/*' | wc -l)
printf 'files: %d\n' "$files"
printf 'baseline (cp -al into a new folder): %.3f s\n' "$baseline"
printf 'refresh of an unchanged second-account folder: %.3f s (%.2f x the baseline, goal <= 3)\n' \
  "$refresh" "$(echo "$refresh / $baseline" | bc -l)"
printf 'first build of the second-account folder: %.3f s\n' "$first"
