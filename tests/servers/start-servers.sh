#!/usr/bin/env bash
# Starts the local HTTPS test servers on 127.0.0.1: nginx serving OUT/site and
# the scriptable fault server, both with a certificate for localhost from a
# throwaway test CA, plus a second fault server whose certificate comes from
# an authority nobody trusts, an HTTPS proxy, tinyproxy, and a relay in front of nginx
# that cuts a connection on request. nginx logs its requests to
# OUT/logs/access.log (status, bytes sent, request, Range header, connection
# number, end time and duration), and a relay that adds 25 ms each way. Writes OUT/ports.env and OUT/ca.pem.
# Usage: start-servers.sh OUT
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/stop-servers.sh" "$out" 2>/dev/null || true
cd "$out"

bash "$here/../../scripts/lib/localhost-ca.sh" "$out"
if [ ! -f rogue.pem ]; then
  # An authority nobody trusts, for the "unknown CA" case.
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=localhost" -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -keyout rogue.key -out rogue.pem 2>/dev/null
  chmod 600 rogue.key
fi
mkdir -p site logs

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_fault() {  # name cert key
  rm -f "$1.port" "$1.port.silent"
  python3 "$here/fault_server.py" "$2" "$3" "$1.port" "$out/site/patch/files" > "logs/$1.log" 2>&1 &
  echo $! > "$1.pid"
  for _ in $(seq 1 100); do [ -s "$1.port" ] && [ -s "$1.port.silent" ] && return 0; sleep 0.05; done
  echo "fault server $1 did not start" >&2; return 1
}
start_fault fault server.pem server.key
start_fault rogue rogue.pem rogue.key

# An HTTPS proxy, tunnelling to this machine only; proxy.log lists its tunnels.
rm -f proxy.port proxy.log
python3 "$here/connect_proxy.py" proxy.port "$out/proxy.log" > logs/proxy.log 2>&1 &
echo $! > proxy.pid
for _ in $(seq 1 100); do [ -s proxy.port ] && break; sleep 0.05; done
[ -s proxy.port ] || { echo "proxy did not start" >&2; exit 1; }

nginx_port=$(free_port)
cat > nginx.conf <<CONF
worker_processes 1;
pid $out/nginx.pid;
error_log $out/logs/nginx-error.log;
user root;
events { worker_connections 64; }
http {
  log_format kestrune '\$status \$body_bytes_sent "\$request" "\$http_range" \$connection \$msec \$request_time';
  access_log $out/logs/access.log kestrune;
  client_body_temp_path $out/tmp/body;
  proxy_temp_path $out/tmp/proxy;
  fastcgi_temp_path $out/tmp/fastcgi;
  uwsgi_temp_path $out/tmp/uwsgi;
  scgi_temp_path $out/tmp/scgi;
  sendfile on;
  types { application/json json; application/octet-stream bin sig; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    server_name localhost;
    ssl_certificate $out/server.pem;
    ssl_certificate_key $out/server.key;
    root $out/site;
  }
}
CONF
mkdir -p tmp
if [ "$(id -u)" -ne 0 ]; then sed -i '/^user root;/d' nginx.conf; fi
nginx -p "$out" -c "$out/nginx.conf" -e "$out/logs/nginx-error.log"

# tinyproxy, a real HTTP CONNECT proxy, allowed to tunnel to nginx only.
tinyproxy_port=$(free_port)
cat > tinyproxy.conf <<CONF
Port $tinyproxy_port
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 60
MaxClients 64
ConnectPort $nginx_port
LogFile "$out/logs/tinyproxy.log"
LogLevel Connect
CONF
tinyproxy -d -c "$out/tinyproxy.conf" > logs/tinyproxy-stdout.log 2>&1 &
echo $! > tinyproxy.pid
for _ in $(seq 1 100); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $tinyproxy_port), 1)" 2>/dev/null && break
  sleep 0.05
done

# A relay in front of nginx that delays every byte by 25 ms each way: a
# 50 ms round trip, as for a player far from the patch server.
rm -f delay.port
python3 "$here/delay_relay.py" "$nginx_port" delay.port 25 > logs/delay.log 2>&1 &
echo $! > delay.pid
for _ in $(seq 1 100); do [ -s delay.port ] && break; sleep 0.05; done
[ -s delay.port ] || { echo "delay relay did not start" >&2; exit 1; }

# A relay in front of nginx that cuts one connection on request (relay.arm).
rm -f relay.port relay.arm
python3 "$here/cut_relay.py" "$nginx_port" relay.port "$out/relay.arm" > logs/relay.log 2>&1 &
echo $! > relay.pid
for _ in $(seq 1 100); do [ -s relay.port ] && break; sleep 0.05; done
[ -s relay.port ] || { echo "relay did not start" >&2; exit 1; }

cat > ports.env <<ENV
KESTRUNE_TEST_NGINX_PORT=$nginx_port
KESTRUNE_TEST_FAULT_PORT=$(cat fault.port)
KESTRUNE_TEST_SILENT_PORT=$(cat fault.port.silent)
KESTRUNE_TEST_ROGUE_PORT=$(cat rogue.port)
KESTRUNE_TEST_PROXY_PORT=$(cat proxy.port)
KESTRUNE_TEST_TINYPROXY_PORT=$tinyproxy_port
KESTRUNE_TEST_RELAY_PORT=$(cat relay.port)
KESTRUNE_TEST_DELAY_PORT=$(cat delay.port)
ENV
echo "test servers: $(tr '\n' ' ' < ports.env)"
