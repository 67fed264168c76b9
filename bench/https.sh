#!/usr/bin/env bash
# Streaming a large file from nginx over loopback HTTPS: our client against
# `curl -o /dev/null`, same file, same run, best of three each. Goals: at
# least 0.8 of curl's throughput, and peak memory that does not grow with the
# file size (compared between a 256 MiB and a 1 GiB download).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target fetch_file >/dev/null
srv=$PWD/build/bench/servers
bash tests/servers/start-servers.sh "$srv" >/dev/null
trap 'bash tests/servers/stop-servers.sh "$srv"' EXIT
source "$srv/ports.env"
size_mib=${SIZE_MIB:-1024}
[ -f "$srv/site/big.bin" ] && [ "$(stat -c %s "$srv/site/big.bin")" -eq $((size_mib * 1048576)) ] \
  || head -c $((size_mib * 1048576)) /dev/urandom > "$srv/site/big.bin"
[ -f "$srv/site/quarter.bin" ] || head -c $((256 * 1048576)) /dev/urandom > "$srv/site/quarter.bin"
base="https://localhost:$KESTRUNE_TEST_NGINX_PORT"

source bench/lib.sh

curl_t=$(best curl -sS --cacert "$srv/ca.pem" -o /dev/null "$base/big.bin")
ours_t=$(best build/native/bin/fetch_file "$base/big.bin" "$srv/ca.pem")
big=$(build/native/bin/fetch_file "$base/big.bin" "$srv/ca.pem")
small=$(build/native/bin/fetch_file "$base/quarter.bin" "$srv/ca.pem")
printf 'file: %d MiB over loopback HTTPS from nginx\n' "$size_mib"
printf 'curl -o /dev/null: %.3f s (%.0f MiB/s)\n' "$curl_t" "$(echo "$size_mib / $curl_t" | bc -l)"
printf 'ours:              %.3f s (%.0f MiB/s)\n' "$ours_t" "$(echo "$size_mib / $ours_t" | bc -l)"
printf 'ratio (ours / curl throughput): %.2f (goal >= 0.8)\n' "$(echo "$curl_t / $ours_t" | bc -l)"
echo "memory, 256 MiB download: $small"
echo "memory, $size_mib MiB download: $big"
