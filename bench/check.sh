#!/usr/bin/env bash
# The common "nothing to update" run over a client of 2 GiB in 5,000 files
# that all match the manifest, against one `openssl dgst -sha256` process over
# the same files, in the same run, best of three each (page cache warm for
# both). Goal: at least 1.5 times faster than that single process.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target check_client kestrune-publish >/dev/null
work=build/bench/check
files=${FILES:-5000}
each=$(( (2048 * 1048576) / files ))
client=$work/client
if [ ! -f "$work/.ready-$files" ]; then
  rm -rf "$work"
  mkdir -p "$client/system"
  for i in $(seq 1 "$files"); do
    d=$client/system/d$((i % 50))
    mkdir -p "$d"
    head -c "$each" /dev/urandom > "$d/f$i.dat"
  done
  [ -f "$work/keys/update-private.pem" ] || build/native/bin/kestrune-publish keygen --out "$work/keys" >/dev/null
  build/native/bin/kestrune-publish build "$client" "$work/site" --version bench --key "$work/keys/update-private.pem" >/dev/null 2>&1
  rm -rf "$work/site/patch/files"  # only the manifest is needed
  touch "$work/.ready-$files"
fi
find "$client" -type f -print0 | xargs -0 cat > /dev/null  # warm the page cache

source bench/lib.sh
mapfile -d '' list < <(find "$client" -type f -print0 | sort -z)
ours=$(best build/native/bin/check_client "$work/site/patch/manifest.json" "$client")
theirs=$(best openssl dgst -sha256 "${list[@]}")
build/native/bin/check_client "$work/site/patch/manifest.json" "$client"
printf 'client: %d files, %d MiB, %d cores\n' "$files" $(( files * each / 1048576 )) "$(nproc)"
printf 'one openssl dgst process: %.3f s\n' "$theirs"
printf 'ours:                     %.3f s\n' "$ours"
printf 'speed-up: %.2f (goal >= 1.5)\n' "$(echo "$theirs / $ours" | bc -l)"
