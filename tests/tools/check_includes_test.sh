#!/usr/bin/env bash
# The include-layer check refuses what the layer table does not allow and
# names it: an include sideways between subsystems (file, line and include),
# a cycle between folders, an exception no longer needed, an include of no
# file, a folder without a row, and a stale graph in docs/ARCHITECTURE.md.
# Each case runs on a copy of the sources with one change.
# Usage: check_includes_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# copy: a fresh copy of what the check reads, in $work/tree.
copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$source_dir/src" "$source_dir/tools" "$source_dir/cmake" "$source_dir/docs" "$work/tree/"
}

# expect NAME STATUS TEXT...: the check on the copy ends with STATUS and says every TEXT.
expect() {
  local name=$1 status=$2
  shift 2
  local out got
  out=$(python3 "$work/tree/cmake/check_includes.py" --root "$work/tree" --doc docs/ARCHITECTURE.md 2>&1)
  got=$?
  if [ "$got" != "$status" ]; then
    echo "FAIL $name: exit status $got, wanted $status"; echo "$out"; failures=$((failures + 1)); return
  fi
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "FAIL $name: no line saying: $text"; echo "$out"; failures=$((failures + 1)); return
    fi
  done
  echo "ok   $name"
}

# insert_after FILE LINE TEXT: TEXT becomes line LINE + 1 of FILE.
insert_after() { sed -i "$2a $3" "$1"; }

copy
expect "the sources as they are" 0 "follow the table"

copy
insert_after "$work/tree/src/sessions/watcher.cpp" 1 '#include "updater/patch.h"'
expect "a subsystem including another" 1 \
  'src/sessions/watcher.cpp:2: #include "updater/patch.h": sessions may not include updater'

copy
insert_after "$work/tree/src/sessions/watcher.cpp" 1 '#include "updater/patch.h"'
insert_after "$work/tree/src/updater/patch.cpp" 1 '#include "sessions/watcher.h"'
expect "two subsystems including each other" 1 \
  'src/updater/patch.cpp:2: #include "sessions/watcher.h": updater may not include sessions' \
  'include cycle between folders: sessions, updater'

copy
insert_after "$work/tree/src/base/text.cpp" 1 '#include "core/config.h"'
expect "a lower layer including the spine" 1 \
  'src/base/text.cpp:2: #include "core/config.h": base may not include core (base may include: nothing else)'

copy
insert_after "$work/tree/tools/voiced/server.cpp" 1 '#include "updater/trust/release_guard.h"'
expect "a tool including what it does not use" 1 \
  'tools/voiced/server.cpp:2: #include "updater/trust/release_guard.h": tools/voiced may not include updater'

copy
sed -i 's#^EXCEPTIONS = \[\]#EXCEPTIONS = [("src/news/news.cpp", "updater", "a listed include the file no longer makes")]#' \
  "$work/tree/cmake/check_includes.py"
expect "an exception no longer needed" 1 \
  'exception no longer needed, remove it from cmake/check_includes.py: src/news/news.cpp -> updater'

copy
insert_after "$work/tree/src/news/news.cpp" 1 '#include "news/no_such_header.h"'
expect "an include of no file" 1 'src/news/news.cpp:2: #include "news/no_such_header.h" names no file'

copy
mkdir -p "$work/tree/src/gadgets"
printf '#include "base/error.h"\n' >"$work/tree/src/gadgets/gadget.cpp"
expect "a folder without a row" 1 'src/gadgets/gadget.cpp:1: folder gadgets has no row in the layer table'

copy
insert_after "$work/tree/src/news/news.cpp" 1 '#include "crypto/sha256.h"'
expect "an allowed include the graph does not show yet" 1 \
  'docs/ARCHITECTURE.md: the include graph is not the one the sources make'

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
