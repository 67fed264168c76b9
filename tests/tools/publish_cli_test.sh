#!/usr/bin/env bash
# kestrune-publish's command line: help on request, a clear message and status
# 2 on wrong arguments, and nothing written when the arguments are wrong.
# Usage: publish_cli_test.sh PUBLISH_TOOL
set -uo pipefail
tool=$1
source "$(dirname "$0")/cli_cases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/client/system"
printf 'x' > "$work/client/system/a.dat"
"$tool" keygen --out "$work/keys" >/dev/null 2>&1 || { echo "keygen failed"; exit 1; }
# A small x64 Windows program image with the version 7.2.0 in its version
# resource, as a launcher build a release may ship; with a PEM file, that
# key in a data section of its own, as a build carries the update key it trusts.
make_launcher() {
python3 - "$@" <<'PY'
import struct, sys
b = bytearray(0x400)
b[0:2] = b"MZ"; struct.pack_into("<I", b, 0x3C, 0x40); b[0x40:0x44] = b"PE\0\0"
coff, opt = 0x44, 0x58
struct.pack_into("<HH12xHH", b, coff, 0x8664, 1, 240, 0x22)
struct.pack_into("<H", b, opt, 0x20B); struct.pack_into("<I", b, opt + 108, 16)
struct.pack_into("<II", b, opt + 128, 0x1000, 0x200)
struct.pack_into("<8sIIII", b, opt + 240, b".rsrc", 0x200, 0x1000, 0x200, 0x200)
r = 0x200
struct.pack_into("<H", b, r + 14, 1); struct.pack_into("<II", b, r + 16, 16, 0x80000018)
struct.pack_into("<H", b, r + 0x26, 1); struct.pack_into("<II", b, r + 0x28, 1, 0x80000030)
struct.pack_into("<H", b, r + 0x3E, 1); struct.pack_into("<II", b, r + 0x40, 0x409, 0x48)
struct.pack_into("<II", b, r + 0x48, 0x1060, 0x5C)
struct.pack_into("<HHH", b, r + 0x60, 0x5C, 52, 0); b[r + 0x66:r + 0x86] = "VS_VERSION_INFO\0".encode("utf-16-le")
struct.pack_into("<IIII", b, r + 0x88, 0xFEEF04BD, 0x10000, 7 << 16 | 2, 0)
if len(sys.argv) > 2:
    data = b"\0" + open(sys.argv[2], "rb").read() + b"\0"
    raw = (len(data) + 0x1FF) // 0x200 * 0x200
    struct.pack_into("<H", b, coff + 2, 2)
    struct.pack_into("<8sIIII", b, opt + 280, b".rdata", len(data), 0x2000, raw, 0x400)
    b += data + bytes(raw - len(data))
open(sys.argv[1], "wb").write(b)
PY
}
# This build trusts the signing key; the other one trusts another
# operator's key, and has the signing key appended after its last section
# (which no loader reads: it is no key the build trusts).
"$tool" keygen --out "$work/other-keys" >/dev/null 2>&1 || { echo "keygen failed"; exit 1; }
make_launcher "$work/launcher.exe" "$work/keys/update-public.pem"
make_launcher "$work/other-key.exe" "$work/other-keys/update-public.pem"
cat "$work/keys/update-public.pem" >> "$work/other-key.exe"

failures=0
# expected status | text expected in the output (stdout+stderr) | arguments
cases=(
  "0|usage:|--help"
  "0|kestrune-publish keygen --out DIR|keygen --help"
  "0|OUT_DIR/patch/manifest.sig|build --help"
  "0|OUT_DIR/patch/manifest.sig|build $work/client $work/out --help"
  "2|no command given|"
  "2|unknown command 'publish'|publish"
  "2|keygen needs --out DIR|keygen"
  "2|--out needs a folder|keygen --out"
  "2|keygen: unexpected argument 'extra'|keygen --out $work/k2 extra"
  "2|build needs CLIENT_DIR and OUT_DIR|build $work/client --version 1 --key $work/keys/update-private.pem"
  "2|build needs --key PRIVATE_KEY|build $work/client $work/out --version 1"
  "2|build needs --version V|build $work/client $work/out --key $work/keys/update-private.pem"
  "2|--key needs a value|build $work/client $work/out --version 1 --key"
  "2|build: unknown option '--sign'|build $work/client $work/out --sign x"
  "2|--version must hold 1 to 64 bytes|build $work/client $work/out --version $(printf 'v%.0s' {1..65}) --key $work/keys/update-private.pem"
  "1|already exists; not replacing a signing key|keygen --out $work/keys"
  "1|cannot read the key|build $work/client $work/out --version 1 --key $work/missing.pem"
  "0|published version 1 (release 1): 1 files|build $work/client $work/out2 --version 1 --key $work/keys/update-private.pem"
  "0|published version 2 (release 2): 1 files|build $work/client $work/out2 --version 2 --key $work/keys/update-private.pem"
  "0|published version 3 (release 9, expires 20|build $work/client $work/out2 --version 3 --sequence 9 --expires 30 --key $work/keys/update-private.pem"
  "0|published version 4 (release 10)|build $work/client $work/out2 --version 4 --key $work/keys/update-private.pem"
  "2|--sequence must be a whole number from 1 up|build $work/client $work/out --version 1 --sequence 0 --key $work/keys/update-private.pem"
  "2|--sequence must be a whole number from 1 up|build $work/client $work/out --version 1 --sequence -3 --key $work/keys/update-private.pem"
  "2|--sequence must be a whole number from 1 up|build $work/client $work/out --version 1 --sequence"
  "2|--expires must be a number of days from 1 to 3650|build $work/client $work/out --version 1 --expires 0 --key $work/keys/update-private.pem"
  "2|--expires must be a number of days from 1 to 3650|build $work/client $work/out --version 1 --expires 3651 --key $work/keys/update-private.pem"
  "2|--expires must be a number of days from 1 to 3650|build $work/client $work/out --version 1 --expires soon --key $work/keys/update-private.pem"
  "2|--launcher needs a file|build $work/client $work/out --version 1 --key $work/keys/update-private.pem --launcher"
  "1|cannot read the launcher $work/missing.exe|build $work/client $work/out --version 1 --launcher $work/missing.exe --key $work/keys/update-private.pem"
  "1|system/a.dat: not a 64-bit Windows executable; nothing was written|build $work/client $work/out --version 1 --launcher $work/client/system/a.dat --key $work/keys/update-private.pem"
  "1|other-key.exe: the build does not trust the key that signs this release|build $work/client $work/out4 --version 5 --launcher $work/other-key.exe --key $work/keys/update-private.pem"
  "0|launcher 7.2.0: |build $work/client $work/out3 --version 5 --launcher $work/launcher.exe --key $work/keys/update-private.pem"
  "0|launcher: 7.2.0, named again from release 1|build $work/client $work/out3 --version 6 --key $work/keys/update-private.pem"
  "2|give --launcher or --no-launcher, not both|build $work/client $work/out3 --version 7 --launcher $work/launcher.exe --no-launcher --key $work/keys/update-private.pem"
  "0|launcher: none (release 2's 7.2.0 left out with --no-launcher; launchers stay as they are)|build $work/client $work/out3 --version 7 --no-launcher --key $work/keys/update-private.pem"
)
run_cli_cases "$tool"
grep -q '"launcher":' "$work/out3/patch/releases/2/manifest.json" || { echo "FAIL: release 2 does not name the launcher again"; failures=$((failures + 1)); }
grep -q '"launcher":' "$work/out3/patch/manifest.json" && { echo "FAIL: --no-launcher left the launcher in release 3"; failures=$((failures + 1)); }
# The launcher a release names, gone from the site: the next build stops
# rather than drop it without a word.
"$tool" build "$work/client" "$work/out5" --version 1 --launcher "$work/launcher.exe" --key "$work/keys/update-private.pem" >/dev/null 2>&1
rm -f "$work/out5/patch/files/$(sha256sum "$work/launcher.exe" | cut -c1-64)"
got=$("$tool" build "$work/client" "$work/out5" --version 2 --key "$work/keys/update-private.pem" 2>&1)
case $got in
  *"release 1 names launcher 7.2.0, and cannot read the launcher"*"give --launcher FILE, or --no-launcher"*) ;;
  *) echo "FAIL: a launcher object gone from the site: $got"; failures=$((failures + 1)) ;;
esac
# The manifest: one line, with the release number and expiry given last.
manifest=$work/out2/patch/manifest.json
if [ "$(wc -l < "$manifest")" -ne 1 ] || ! grep -q '^{"format":2,"version":"4","sequence":10,"files":\[{"path":"system/a.dat","size":1,"sha256":"' "$manifest"; then
  echo "FAIL: the manifest is not the compact one expected:"; head -c 300 "$manifest"; echo
  failures=$((failures + 1))
fi
# The launcher build: named in the manifest, published under its hash.
launcher_sha=$(sha256sum "$work/launcher.exe" | cut -d' ' -f1)
launcher_size=$(stat -c %s "$work/launcher.exe")
if ! grep -q "\"launcher\":{\"version\":\"7.2.0\",\"size\":$launcher_size,\"sha256\":\"$launcher_sha\"}" "$work/out3/patch/releases/1/manifest.json" ||
   ! cmp -s "$work/launcher.exe" "$work/out3/patch/files/$launcher_sha"; then
  echo "FAIL: the launcher build is not in the release:"; head -c 300 "$work/out3/patch/releases/1/manifest.json"; echo
  failures=$((failures + 1))
fi
# Refused arguments write nothing.
if [ -e "$work/out" ] || [ -e "$work/k2" ] || [ -e "$work/out4" ]; then
  echo "FAIL: a refused command wrote output"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ] && echo "all command-line cases passed"
exit $((failures > 0))
