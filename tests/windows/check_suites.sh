#!/usr/bin/env bash
# The suites a Windows test program holds, as it lists them under Wine,
# against the suites the build runs as CTest entries of their own: a suite
# missing from the build's list would never run, and one listed that the
# program lacks runs nothing.
# Usage: check_suites.sh RUNNER PROGRAM SUITE...
set -uo pipefail
runner=$1 program=$2
shift 2
listing=$("$runner" "$program" --gtest_list_tests) || { echo "FAIL: $program --gtest_list_tests failed"; exit 1; }
held=$(printf '%s\n' "$listing" | tr -d '\r' | grep -v '^ ' | grep '\.$' | sed 's/\.$//' | sort -u)
listed=$(printf '%s\n' "$@" | sort -u)
status=0
for suite in $(comm -23 <(printf '%s\n' "$held") <(printf '%s\n' "$listed")); do
  echo "FAIL: $(basename "$program") holds the suite $suite, which no CTest entry runs: add it to tests/windows/suites.cmake"
  status=1
done
for suite in $(comm -13 <(printf '%s\n' "$held") <(printf '%s\n' "$listed")); do
  echo "FAIL: tests/windows/suites.cmake lists the suite $suite, which $(basename "$program") does not hold"
  status=1
done
[ $status -eq 0 ] && echo "every suite of $(basename "$program") runs as a CTest entry of its own"
exit $status
