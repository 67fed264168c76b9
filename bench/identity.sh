#!/usr/bin/env bash
# A new device identity (RSA-2048 key generation plus identity.json) against
# `openssl genrsa 2048`, 20 runs of each as separate processes, interleaved,
# in the same run. Goal: our median at most 1.5 times openssl's.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target make_identity >/dev/null
work=$PWD/build/bench/identity
rm -rf "$work"
mkdir -p "$work"
runs=20
ours=()
theirs=()
now() { date +%s.%N; }
for i in $(seq "$runs"); do
  rm -rf "$work/agent"
  s=$(now); build/native/bin/make_identity "$work/agent"; e=$(now)
  ours+=("$(echo "$e - $s" | bc -l)")
  s=$(now); openssl genrsa -out "$work/key.pem" 2048 2>/dev/null; e=$(now)
  theirs+=("$(echo "$e - $s" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
printf 'openssl genrsa 2048: median %.3f s over %d runs\n' "$m_theirs" "$runs"
printf 'new device identity: median %.3f s over %d runs (%.2f x openssl, goal <= 1.5)\n' "$m_ours" "$runs" \
  "$(echo "$m_ours / $m_theirs" | bc -l)"
