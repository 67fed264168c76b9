#!/usr/bin/env bash
# Streaming SHA-256 of a 1 GiB file: our hasher against `openssl dgst -sha256`,
# same file, same run, best of three each. Goal: at least 0.95 of openssl's
# throughput.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target sha256_file >/dev/null
size_mib=${SIZE_MIB:-1024}
file=build/bench/sha256-input.bin
mkdir -p build/bench
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $((size_mib * 1048576)) ]; then
  head -c $((size_mib * 1048576)) /dev/urandom > "$file"
fi
cat "$file" > /dev/null  # warm the page cache for both

source bench/lib.sh

ours=$(best build/native/bin/sha256_file "$file")
theirs=$(best openssl dgst -sha256 "$file")
[ "$(build/native/bin/sha256_file "$file" | cut -d' ' -f1)" = "$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)" ] \
  || { echo "digests differ"; exit 1; }
printf 'file: %d MiB\n' "$size_mib"
printf 'openssl dgst: %.3f s (%.0f MiB/s)\n' "$theirs" "$(echo "$size_mib / $theirs" | bc -l)"
printf 'ours:         %.3f s (%.0f MiB/s)\n' "$ours" "$(echo "$size_mib / $ours" | bc -l)"
printf 'ratio (ours / openssl throughput): %.2f (goal >= 0.95)\n' "$(echo "$theirs / $ours" | bc -l)"
