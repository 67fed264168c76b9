#!/usr/bin/env bash
# Updates by changed chunks. A 256 MiB package, three changes:
#   1 % changed in 100 scattered edits, 1 MiB inserted at the start, 10 % appended.
# For each: the bytes our whole update run fetched (chunk index and ranges)
# and its time, beside zsync (with the old file as its seed, over plain HTTP
# from the same nginx; its control file counted as our index is) and beside
# our run downloading the file whole.
# Goals: at most 5 %, 2 % and 12 % of the file fetched and no more than
# zsync; time at most that of the whole-file download over loopback. That
# download is timed twice: as the same update from a site without chunk
# indexes (the old copy is there and hashed first, as in any update), and as
# a first download into an empty client.
# Then publishing a 1 GiB tree with chunk indexes against without: at most 1.5x.
#   bash bench/delta_updates.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target update_client kestrune-publish >/dev/null
command -v zsync >/dev/null || { echo "zsync is missing: run scripts/install-deps.sh" >&2; exit 1; }
source bench/lib.sh
work=$PWD/build/bench/delta
srv=$work/servers
mkdir -p "$work"
bash tests/servers/start-servers.sh "$srv" >/dev/null
source "$srv/ports.env"
# zsync speaks plain HTTP only: a second nginx on 127.0.0.1 serves the same site.
http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/http/logs" "$work/http/tmp"
cat > "$work/http/nginx.conf" <<CONF
daemon on;
pid $work/http/nginx.pid;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
error_log $work/http/logs/error.log;
events { worker_connections 64; }
http {
  log_format bytes '\$status \$body_bytes_sent "\$request"';
  access_log $work/http/logs/access.log bytes;
  client_body_temp_path $work/http/tmp; proxy_temp_path $work/http/tmp; fastcgi_temp_path $work/http/tmp;
  uwsgi_temp_path $work/http/tmp; scgi_temp_path $work/http/tmp;
  sendfile on;
  server { listen 127.0.0.1:$http_port; root $srv/site; }
}
CONF
nginx -p "$work/http" -c "$work/http/nginx.conf" -e "$work/http/logs/error.log"
cleanup() {
  nginx -p "$work/http" -c "$work/http/nginx.conf" -s stop 2>/dev/null || true
  bash tests/servers/stop-servers.sh "$srv"
}
trap cleanup EXIT
[ -f "$work/keys/update-private.pem" ] || build/native/bin/kestrune-publish keygen --out "$work/keys" >/dev/null

size=$((256 * 1048576))
if [ ! -f "$work/.ready" ]; then
  rm -rf "$work/new" "$work/old"
  mkdir -p "$work/new/textures" "$work/old"
  python3 - "$work" "$size" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261215)
new = b"".join(rng.randbytes(1 << 24) for _ in range(size >> 24))
open(os.path.join(work, "new", "textures", "world.utx"), "wb").write(new)
# The old copies: the new file is each of them with the change made.
edited = bytearray(new)
step, piece = size // 100, size // 100 // 100  # 100 edits, 1 % in all
for i in range(100):
    at = i * step + rng.randint(0, step - piece)
    edited[at:at + piece] = rng.randbytes(piece)
open(os.path.join(work, "old", "edits"), "wb").write(edited)
open(os.path.join(work, "old", "inserted"), "wb").write(new[1048576:])
open(os.path.join(work, "old", "appended"), "wb").write(new[: size * 10 // 11])
PY
  touch "$work/.ready"
fi
rm -rf "$srv/site/big"
mkdir -p "$srv/site/big"
build/native/bin/kestrune-publish build "$work/new" "$srv/site/big" --version bench \
  --key "$work/keys/update-private.pem" >/dev/null 2>&1
rm -rf "$srv/site/big-plain"
mkdir -p "$srv/site/big-plain"
build/native/bin/kestrune-publish build "$work/new" "$srv/site/big-plain" --version bench --no-chunk-indexes \
  --key "$work/keys/update-private.pem" >/dev/null 2>&1
sha=$(sha256sum "$work/new/textures/world.utx" | cut -d' ' -f1)
zsyncmake -u "http://127.0.0.1:$http_port/big/patch/files/$sha" -o "$srv/site/big/world.zsync" "$work/new/textures/world.utx"

near="https://localhost:$KESTRUNE_TEST_NGINX_PORT/big"
access=$srv/logs/access.log
# Bytes nginx sent for the file and its index since line $1 of a log.
sent_since() { tail -n +$(($2 + 1)) "$1" | awk -v sha="$sha" '$0 ~ sha { b += $2 } END { print b + 0 }'; }
old_case=
client_with_old() { rm -rf "$work/client"; mkdir -p "$work/client/textures"; cp "$work/old/$old_case" "$work/client/textures/world.utx"; }
ours() { build/native/bin/update_client "$work/client" "$near" "$srv/ca.pem" "$work/keys/update-public.pem"; }
plain() { build/native/bin/update_client "$work/client" "$near-plain" "$srv/ca.pem" "$work/keys/update-public.pem"; }
theirs() {
  rm -f "$work/zsync-out"
  (cd "$work" && zsync -q -i "$work/old/$old_case" -o "$work/zsync-out" "http://127.0.0.1:$http_port/big/world.zsync")
}
whole_client() { rm -rf "$work/client"; mkdir -p "$work/client"; }
whole=$(BEST_SETUP=whole_client best ours)
printf 'first download of the 256 MiB file over loopback: %.2f s\n' "$whole"
for old_case in edits inserted appended; do
  case $old_case in
    edits) goal=5; what="1 % changed in 100 scattered edits" ;;
    inserted) goal=2; what="1 MiB inserted at the start" ;;
    appended) goal=12; what="10 % appended" ;;
  esac
  echo "== $what"
  mark=$(wc -l < "$access")
  client_with_old
  ours >/dev/null
  cmp -s "$work/client/textures/world.utx" "$work/new/textures/world.utx" && echo "ours: the file matches the published one"
  ours_bytes=$(sent_since "$access" "$mark")
  t_ours=$(BEST_SETUP=client_with_old best ours)
  t_plain=$(BEST_SETUP=client_with_old best plain)
  zmark=$(wc -l < "$work/http/logs/access.log")
  theirs >/dev/null 2>&1
  cmp -s "$work/zsync-out" "$work/new/textures/world.utx" && echo "zsync: the file matches the published one"
  # Its control file counts: zsync fetches it as our run fetches the index.
  z_bytes=$(( $(sent_since "$work/http/logs/access.log" "$zmark") + $(tail -n +$((zmark + 1)) "$work/http/logs/access.log" |
    awk '/world\.zsync/ { b += $2 } END { print b + 0 }') ))
  t_z=$(best theirs)
  printf 'ours:  %6.2f MiB fetched = %5.2f %% of the file (goal <= %d %%), %.2f s = %.2fx the same update downloading the file whole (%.2f s), %.2fx a first download\n' \
    "$(echo "$ours_bytes / 1048576" | bc -l)" "$(echo "100 * $ours_bytes / $size" | bc -l)" "$goal" "$t_ours" \
    "$(echo "$t_ours / $t_plain" | bc -l)" "$t_plain" "$(echo "$t_ours / $whole" | bc -l)"
  printf 'zsync: %6.2f MiB fetched = %5.2f %% of the file, %.2f s\n' \
    "$(echo "$z_bytes / 1048576" | bc -l)" "$(echo "100 * $z_bytes / $size" | bc -l)" "$t_z"
done

# --- publishing 1 GiB with and without chunk indexes --------------------------
if [ ! -f "$work/.tree-ready" ]; then
  rm -rf "$work/tree"
  mkdir -p "$work/tree/system"
  for i in $(seq 1 16); do head -c $((64 * 1048576)) /dev/urandom > "$work/tree/system/pack$i.utx"; done
  touch "$work/.tree-ready"
fi
cat "$work/tree/system/"* > /dev/null  # from the page cache for both
with() { rm -rf "$work/pub"; build/native/bin/kestrune-publish build "$work/tree" "$work/pub" --version b --key "$work/keys/update-private.pem" >/dev/null 2>&1; }
without() { rm -rf "$work/pub"; build/native/bin/kestrune-publish build "$work/tree" "$work/pub" --version b --key "$work/keys/update-private.pem" --no-chunk-indexes >/dev/null 2>&1; }
t_without=$(best without)
t_with=$(best with)
rm -rf "$work/pub"
printf 'publishing 1 GiB in 16 files: %.2f s with chunk indexes, %.2f s without = %.2fx (goal <= 1.5)\n' \
  "$t_with" "$t_without" "$(echo "$t_with / $t_without" | bc -l)"
