#!/usr/bin/env bash
# kestrune-publish refuses, before it writes or signs anything, a client
# folder that the launcher would refuse to install, and names the file (or,
# for a manifest over the launchers' limit, its size and the files' count).
# Big files are sparse: nothing of them is ever read.
# Usage: publish_refusals_test.sh PUBLISH_TOOL
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" keygen --out "$work/keys" >/dev/null 2>&1 || { echo "keygen failed"; exit 1; }

# fixture NAME: a client folder for one case, made by the python lines on stdin.
fixture() {
  mkdir -p "$work/$1"
  (cd "$work/$1" && python3 -)
}
fixture case <<'PY'
import os
os.makedirs("System", exist_ok=True); os.makedirs("system", exist_ok=True)
open("System/L2.ini", "w").write("a"); open("system/l2.INI", "w").write("b")
PY
fixture case-unicode <<'PY'
import os
os.makedirs("maps", exist_ok=True)
open("maps/ȘARPE.unr", "w").write("a"); open("maps/șarpe.unr", "w").write("b")
PY
fixture big <<'PY'
import os
os.makedirs("maps", exist_ok=True)
with open("maps/world.unr", "wb") as f: f.truncate(64 * 2**30 + 1)
PY
fixture total <<'PY'
import os
os.makedirs("data", exist_ok=True)
for i in range(2**14 + 1):
    with open(f"data/{i:05d}.dat", "wb") as f: f.truncate(64 * 2**30)
PY
fixture count <<'PY'
import os
for d in range(51):
    os.makedirs(f"d{d:02d}", exist_ok=True)
    for i in range(1000 if d < 50 else 1):
        open(f"d{d:02d}/{i:04d}.txt", "w").close()
PY
fixture reserved <<'PY'
import os
os.makedirs("system", exist_ok=True)
open("system/ok.dat", "w").write("x"); open("system/CON.txt", "w").write("x")
PY
fixture colon <<'PY'
open("a:b.txt", "w").write("x")
PY
fixture trailing-dot <<'PY'
open("readme.", "w").write("x")
PY
fixture not-utf8 <<'PY'
import os
os.makedirs("maps", exist_ok=True)
open(b"maps/\xffx.unr", "w").write("a"); open(b"maps/\xfex.unr", "w").write("b")
PY
fixture manifest <<'PY'
import os
deep = os.path.join("a" * 120, "b" * 120, "c" * 120)
os.makedirs(deep, exist_ok=True)
for i in range(9000):
    open(os.path.join(deep, f"texture_{i:05d}.utx"), "w").close()
PY

failures=0
# case | expected text in stderr
cases=(
  "case|System/L2.ini and system/l2.INI: the paths differ only in letter case"
  "case-unicode|maps/ȘARPE.unr and maps/șarpe.unr: the paths differ only in letter case"
  "big|maps/world.unr: larger than 64 GiB"
  "total|data/16384.dat: the files up to this one hold more than 2^50 bytes"
  "count|d50/0000.txt: a patch holds at most 50000 files"
  "reserved|system/CON.txt: reserved filename"
  "colon|a:b.txt: unsafe path"
  "trailing-dot|readme.: invalid filename"
  "manifest|the manifest for 9000 files would take 4"
  "not-utf8|x.unr: a name that is not UTF-8 cannot be published; rename it"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name text <<<"$c"
  out=$("$tool" build "$work/$name" "$work/out-$name" --version 1 --key "$work/keys/update-private.pem" 2>&1)
  got=$?
  if [ $got -ne 1 ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL: $name: want status 1 and '$text'; got status $got: $out"
    failures=$((failures + 1))
  elif [ -e "$work/out-$name" ]; then
    echo "FAIL: $name: the refused build wrote $(find "$work/out-$name" | head -n 3 | tr '\n' ' ')"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "all refusals passed"
exit $((failures > 0))
