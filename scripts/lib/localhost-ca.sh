#!/usr/bin/env bash
# Makes, once, a throwaway certificate authority and a certificate for
# localhost signed by it, in OUT: ca.pem, ca.key, server.pem, server.key
# (keys owner-only). The authority is trusted only where a test or the demo
# hands it over (a CA file, or a private Wine prefix), never by the host.
# Usage: localhost-ca.sh OUT
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
[ -f ca.pem ] && [ -f server.pem ] && exit 0
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/CN=Kestrune Local CA" \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
# Wine ignores IP entries, so the launcher reaches the site as localhost.
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 -extfile server.ext \
  -out server.pem 2>/dev/null
rm -f server.csr server.ext
chmod 644 ca.pem server.pem
