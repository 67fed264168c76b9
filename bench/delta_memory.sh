#!/usr/bin/env bash
# Peak memory of an update by changed chunks, whatever the site serves. One
# 1 GiB package edited in 100 places; the same update run three times from
# the same nginx, each from the old copy:
#   chunk index   the index the publisher wrote: built from the old copy and
#                 the changed chunks
#   no index      the baseline: the file downloaded whole
#   hostile index a 383-byte index that names 64-byte minimum chunks and 6
#                 mask bits (cutting the old copy by it would keep some 16
#                 million chunks): refused, the file downloaded whole
# Goal: every run's peak resident memory under 64 MiB, the chunk index's
# within a few MiB of the baseline's.
#   bash bench/delta_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target update_client kestrune-publish >/dev/null
work=$PWD/build/bench/delta-memory
srv=$work/servers
rm -rf "$work/client" "$work/old" "$work/new" "$srv/site/patch"
mkdir -p "$work/old/maps" "$work/new/maps"
bash tests/servers/start-servers.sh "$srv" >/dev/null
trap 'bash tests/servers/stop-servers.sh "$srv"' EXIT
source "$srv/ports.env"
keys=$work/keys
[ -f "$keys/update-private.pem" ] || build/native/bin/kestrune-publish keygen --out "$keys" >/dev/null

echo "making a 1 GiB package and its edited version..."
python3 - "$work/old/maps/world.pkg" "$work/new/maps/world.pkg" <<'PY'
import random, sys
rng = random.Random(7)
size = 1 << 30
with open(sys.argv[1], "wb") as f:
    for _ in range(size // (1 << 20)):
        f.write(rng.randbytes(1 << 20))
with open(sys.argv[1], "rb") as src, open(sys.argv[2], "wb") as dst:
    while chunk := src.read(1 << 24):
        dst.write(chunk)
with open(sys.argv[2], "r+b") as f:
    for i in range(100):
        f.seek(rng.randrange(size - 100000))
        f.write(rng.randbytes(rng.randrange(1000, 100000)))
PY
build/native/bin/kestrune-publish build "$work/new" "$srv/site" --version 2 --key "$keys/update-private.pem" >/dev/null
sha=$(sha256sum "$work/new/maps/world.pkg" | cut -d' ' -f1)
files=$srv/site/patch/files
mv "$files/$sha.chunks" "$work/good.chunks"
# The hostile index: right magic, version, size and counts, 16 groups of
# 1024 chunks of 64 KiB, with a rule of 64-byte minimum chunks and 6 mask bits.
python3 - "$work/hostile.chunks" <<'PY'
import struct, sys
size, groups, per = 1 << 30, 16, 1024
doc = b"KCIX" + struct.pack(">BIBIBQII", 2, 64, 6, 65536, 10, size, groups, groups * per)
for _ in range(groups):
    doc += struct.pack(">IH", per * 65536, per) + bytes(16)
open(sys.argv[1], "wb").write(doc)
print(f"hostile index: {len(doc)} bytes", file=sys.stderr)
PY

run() {  # name: the update from the old copy, its peak memory and time
  rm -rf "$work/client"
  cp -r "$work/old" "$work/client"
  local s e out
  s=$(date +%s.%N)
  out=$(build/native/bin/update_client "$work/client" "https://localhost:$KESTRUNE_TEST_NGINX_PORT" "$srv/ca.pem" \
    "$keys/update-public.pem")
  e=$(date +%s.%N)
  cmp -s "$work/client/maps/world.pkg" "$work/new/maps/world.pkg" || { echo "$1: wrong result" >&2; exit 1; }
  local kib=${out##*peak RSS }
  kib=${kib%% KiB*}
  printf '%-14s peak %6.1f MiB  %6.1f s\n' "$1" "$(echo "$kib / 1024" | bc -l)" "$(echo "$e - $s" | bc -l)"
  echo "$kib" > "$work/$1.kib"
}
cp "$work/good.chunks" "$files/$sha.chunks"
run chunk-index
rm -f "$files/$sha.chunks"
run no-index
cp "$work/hostile.chunks" "$files/$sha.chunks"
run hostile-index
for r in chunk-index no-index hostile-index; do
  [ "$(cat "$work/$r.kib")" -lt $((64 * 1024)) ] || { echo "FAIL: $r peaks at 64 MiB or more" >&2; exit 1; }
done
echo "every run stays under 64 MiB"
