#!/usr/bin/env bash
# Decoding and scaling a 4000 x 4000 PNG and a 4000 x 4000 JPEG to a 279 x 101
# news thumbnail, against ImageMagick's Lanczos cover fit of the same files in
# the same run. Goal: at most half ImageMagick's time for each.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target thumbnail_file >/dev/null
work=$PWD/build/bench/thumbnail
mkdir -p "$work"
# Pictures the launcher would take: a news picture is at most 4 MiB.
if [ ! -f "$work/.ready" ]; then
  convert -size 4000x4000 gradient:'#203040'-'#c08040' -swirl 180 \
    \( -size 4000x4000 -seed 3 plasma:fractal -colorspace Gray -blur 0x8 \) -compose SoftLight -composite \
    -depth 8 "$work/big.png"
  convert "$work/big.png" -quality 90 "$work/big.jpg"
  touch "$work/.ready"
fi
ls -l "$work/big.png" "$work/big.jpg" | awk '{ printf "%s: %.1f MiB\n", $NF, $5 / 1048576 }' | sed 's|.*/||'
for f in big.png big.jpg; do
  [ "$(stat -c %s "$work/$f")" -le 4194304 ] || { echo "$f is above the 4 MiB the launcher takes" >&2; exit 1; }
done
source bench/lib.sh
for f in big.png big.jpg; do
  theirs=$(best convert "$work/$f" -filter Lanczos -resize '279x101^' -gravity center -extent 279x101 "$work/out.png")
  ours=$(best build/native/bin/thumbnail_file "$work/$f")
  printf '%s: ImageMagick %.3f s, ours %.3f s, ours / theirs %.2f (goal <= 0.5)\n' "$f" "$theirs" "$ours" \
    "$(echo "$ours / $theirs" | bc -l)"
done
