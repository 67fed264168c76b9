#!/usr/bin/env bash
# The update site's nginx rules (docs/nginx/update-site-locations.conf) in a
# real nginx on 127.0.0.1, over a site kestrune-publish built, with what an
# operator may leave in the folder by mistake: what the launcher fetches is
# served with its caching, and nothing else is (a key, a backup, the
# publishing tool's lock); a 404 is never stored by a cache. And
# `kestrune-publish verify https://...` checks that served copy as a
# launcher would: it passes, then names an object changed or missing there.
# Usage: nginx_rules_test.sh PUBLISH_TOOL SOURCE_DIR
set -uo pipefail
tool=$1
src=$(cd "$2" && pwd)
work=$(mktemp -d)
nginx_pid=
cleanup() { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$tool" keygen --out "$work/keys" >/dev/null 2>&1 || { echo "keygen failed"; exit 1; }
mkdir -p "$work/client/system"
printf 'the game\n' > "$work/client/system/L2.exe"
site=$work/site
"$tool" build "$work/client" "$site" --version one --key "$work/keys/update-private.pem" >/dev/null 2>&1 ||
  { echo "build failed"; exit 1; }
object=$(cd "$site/patch/files" && ls | head -n 1)
mkdir -p "$site/api" "$site/backup" "$site/news"
printf '{"items": []}' > "$site/api/launcher-news.php"
printf 'png' > "$site/news/0123456789abcdef0123456789abcdef.png"
cp "$work/keys/update-private.pem" "$site/update-private.pem"
printf 'tar' > "$site/backup/keys.tar"
printf 'notes' > "$site/api/debug.txt"

bash "$src/scripts/lib/localhost-ca.sh" "$work/tls" >/dev/null 2>&1 || { echo "no test certificate"; exit 1; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/logs" "$work/tmp"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
daemon off;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    root $site;
    include $src/docs/nginx/update-site-locations.conf;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" </dev/null >/dev/null 2>&1 &
nginx_pid=$!
base=https://localhost:$port
for _ in $(seq 1 100); do curl -s -o /dev/null --cacert "$work/tls/ca.pem" "$base/" && break; sleep 0.05; done

while read -r path status cache; do
  got=$(curl -s -o /dev/null -D - --cacert "$work/tls/ca.pem" "$base$path" | tr -d '\r')
  code=$(sed -n '1s/^HTTP[^ ]* \([0-9]*\).*/\1/p' <<<"$got")
  control=$(sed -n 's/^Cache-Control: //p' <<<"$got")
  [ "$code" = "$status" ] && [ "$control" = "${cache//_/ }" ] ||
    fail "$path: $code with Cache-Control '$control', expected $status with '${cache//_/ }'"
done <<CASES
/patch/manifest.json 200 no-cache
/patch/manifest.sig 200 no-cache
/patch/files/$object 200 public,_max-age=31536000,_immutable
/patch/files/$(printf '%064d' 0) 404 no-store
/patch/releases/1/manifest.json 200 no-cache
/api/launcher-news.php 200 no-cache
/news/0123456789abcdef0123456789abcdef.png 200 public,_max-age=31536000,_immutable
/update-private.pem 404 no-store
/backup/keys.tar 404 no-store
/api/debug.txt 404 no-store
/patch/.publish.lock 404 no-store
/patch/ 404 no-store
/ 404 no-store
CASES

# verify at the site's address: the served copy, every object downloaded.
public=$work/keys/update-public.pem
said=$("$tool" verify "$base" --public "$public" --ca "$work/tls/ca.pem" 2>&1) ||
  fail "verify of the served site: $said"
[[ "$said" == *"release 1 (version one) verified"* ]] || fail "verify of the served site says: $said"
said=$("$tool" verify "$base" --public "$public" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"certificate"* || "$said" == *"SSL"* || "$said" == *"TLS"* ]] ||
  fail "a site whose authority is not trusted: $said"
said=$("$tool" verify "http://localhost:$port" --public "$public" 2>&1)
[ $? -eq 2 ] && [[ "$said" == *"HTTPS only"* ]] || fail "an http:// address: $said"
printf 'changed on the server' > "$site/patch/files/$object"
said=$("$tool" verify "$base" --public "$public" --ca "$work/tls/ca.pem" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"system/L2.exe: object $object holds 21 bytes"* ]] ||
  fail "an object changed on the served site: $said"
rm "$site/patch/files/$object"
said=$("$tool" verify "$base" --public "$public" --ca "$work/tls/ca.pem" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"system/L2.exe: object $object HTTP 404"* ]] ||
  fail "an object missing from the served site: $said"
[ $failures -eq 0 ] && echo "nginx rules: the launcher's files served with their caching, nothing else, no 404 stored; verify by address"
exit $((failures > 0))
