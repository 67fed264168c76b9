#!/usr/bin/env bash
# One full paint of the launcher screen under Wine (median over many frames)
# against the 25 ms period of the fade timer.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
bash scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build build/windows --target paint_bench >/dev/null
source scripts/lib/wine.sh
wine_env "$src/build/windows"
trap 'stop_wine_session; stop_xvfb' EXIT
start_xvfb
start_wine_session
wine build/windows/bin/paint_bench.exe "${1:-300}"
