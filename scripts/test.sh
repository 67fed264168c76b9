#!/usr/bin/env bash
# Builds both targets and runs every test: the native tests, then the Windows
# build's tests under Wine. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
echo "== building native"
cmake --preset native >/dev/null || exit 1
cmake --build build/native -j "$jobs" || exit 1
echo "== building windows"
cmake --preset windows >/dev/null || exit 1
cmake --build build/windows -j "$jobs" || exit 1

status=0
echo "== native tests"
ctest --test-dir build/native --output-on-failure || status=1

echo "== windows tests (Wine)"
(
  source scripts/lib/wine.sh
  wine_env "$src/build/windows"
  trap 'stop_wine_session; stop_xvfb' EXIT
  start_xvfb || exit 1
  start_wine_session
  ctest --test-dir "$src/build/windows" --output-on-failure
) || status=1

if [ $status -eq 0 ]; then echo "all tests passed"; else echo "some tests failed"; fi
exit $status
