#!/usr/bin/env bash
# Runs the DER, PEM and Base64 parsers, the news answer's JSON reader, the
# picture-header reader and the voice packet readers with the agent's datagram
# handler (seeded with well-formed packets of every kind it receives) over
# random and mutated inputs in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   bash scripts/fuzz.sh [ITERATIONS]   (default 300000)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset native-asan >/dev/null
cmake --build build/asan --target fuzz_parsers
fx=build/asan/test-fixtures/crypto
bash tests/fixtures/make-crypto-fixtures.sh "$fx"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Seeds for the news: an answer, and picture headers (PNG and JPEG).
seeds=build/asan/test-fixtures/news
mkdir -p "$seeds"
printf '{"ok":true,"news":[{"title":"a","title_es":"b","url":"https://localhost/n","image":"https://localhost/p.png","date":"d"}]}' \
  > "$seeds/news.json"
head -c 64 assets/pictures/play_en_normal.png > "$seeds/header.png"
convert -size 8x8 xc:red -quality 90 "$seeds/small.jpg"
build/asan/bin/fuzz_parsers "${1:-300000}" "$fx"/*.der "$fx"/*.pem "$fx"/*.sig "$seeds"/*
