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

# The tests run side by side, one per core; those that share something (the
# test servers' logs and switches) are locked against each other in
# tests/CMakeLists.txt.
status=0
echo "== native tests"
ctest --test-dir build/native -j "$jobs" --output-on-failure || status=1

echo "== windows tests (Wine)"
# Each test gives its Windows programs a Wine session of its own (prefix, X
# server and wineserver; see scripts/wine-run), so none is started here.
ctest --test-dir "$src/build/windows" -j "$jobs" --output-on-failure || status=1

if [ $status -eq 0 ]; then echo "all tests passed"; else echo "some tests failed"; fi
exit $status
