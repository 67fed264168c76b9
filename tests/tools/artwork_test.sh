#!/usr/bin/env bash
# The committed pictures and icon are exactly what assets/make_art.py and
# assets/make_icon.py draw.
# Usage: artwork_test.sh SOURCE_DIR
set -uo pipefail
src=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Debian's Python, which has Pillow and numpy from Debian's packages.
/usr/bin/python3 "$src/assets/make_art.py" "$out" || { echo "FAIL: make_art.py did not run"; exit 1; }
status=0
for f in "$src"/assets/pictures/*.png; do
  if ! cmp -s "$f" "$out/$(basename "$f")"; then
    echo "FAIL: $(basename "$f") differs from what make_art.py draws"
    status=1
  fi
done
[ "$(ls "$out" | wc -l)" -eq "$(ls "$src/assets/pictures" | wc -l)" ] || { echo "FAIL: other files"; status=1; }
/usr/bin/python3 "$src/assets/make_icon.py" "$out/kestrune.ico" || { echo "FAIL: make_icon.py did not run"; exit 1; }
cmp -s "$src/assets/kestrune.ico" "$out/kestrune.ico" || { echo "FAIL: kestrune.ico differs from what make_icon.py draws"; status=1; }
[ $status -eq 0 ] && echo "the committed pictures are reproduced"
exit $status
