#!/usr/bin/env bash
# kestrune-publish writes a chunk index (its groups and its list of chunks)
# beside each file of 1 MiB or more (and only those), small against its file
# and the same on every publish.
# Usage: publish_chunks_test.sh PUBLISH_TOOL
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/client/system"
head -c 1048576 /dev/urandom > "$work/client/system/big.utx"
head -c 1048575 /dev/urandom > "$work/client/system/almost.utx"
head -c 5000000 /dev/urandom > "$work/client/system/bigger.ukx"
"$tool" keygen --out "$work/keys" >/dev/null
"$tool" build "$work/client" "$work/out" --version 1 --key "$work/keys/update-private.pem" >/dev/null 2>&1
"$tool" build "$work/client" "$work/again" --version 1 --key "$work/keys/update-private.pem" >/dev/null 2>&1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for f in big.utx almost.utx bigger.ukx; do
  sha=$(sha256sum "$work/client/system/$f" | cut -d' ' -f1)
  size=$(stat -c %s "$work/client/system/$f")
  index=$work/out/patch/files/$sha.chunks
  list=$work/out/patch/files/$sha.chunklist
  if [ "$size" -lt 1048576 ]; then
    [ -e "$index" ] || [ -e "$list" ] && fail "$f ($size bytes) got a chunk index"
    continue
  fi
  [ -f "$index" ] && [ -f "$list" ] || { fail "$f has no chunk index"; continue; }
  [ "$(head -c 4 "$index")" = "KCIX" ] || fail "$f: the index does not start with its magic"
  [ "$(stat -c %s "$index")" -le $((size / 1000)) ] || fail "$f: the groups take over 0.1 % of its file"
  [ "$(stat -c %s "$list")" -le $((size / 100)) ] || fail "$f: the list is over 1 % of its file"
  [ $(( $(stat -c %s "$list") % 14 )) -eq 0 ] || fail "$f: the list is not made of whole entries"
  cmp -s "$index" "$work/again/patch/files/$sha.chunks" || fail "$f: a second publish cut it differently"
  cmp -s "$list" "$work/again/patch/files/$sha.chunklist" || fail "$f: a second publish listed it differently"
done
if grep -q chunks "$work/out/patch/manifest.json"; then fail "the manifest names the indexes"; fi
"$tool" build "$work/client" "$work/plain" --version 1 --key "$work/keys/update-private.pem" --no-chunk-indexes >/dev/null 2>&1
if ls "$work/plain/patch/files/" | grep -q -E '\.chunks$|\.chunklist$'; then fail "--no-chunk-indexes still wrote an index"; fi
cmp -s "$work/out/patch/manifest.json" "$work/plain/patch/manifest.json" || fail "the indexes changed the manifest"
[ $failures -eq 0 ] && echo "chunk indexes as expected"
exit $((failures > 0))
