#!/usr/bin/env bash
# Signs L2KestruneLauncher.exe with Authenticode (SHA-256) and checks the
# signature, for operators shipping a release.
#
#   bash scripts/sign-exe.sh --cert CERT.pem --key KEY.pem [--pass-file FILE]
#        [--chain CHAIN.pem] [--timestamp URL] [--ca CA.pem] IN.exe [OUT.exe]
#
# --cert       the code-signing certificate (PEM)
# --key        its private key (PEM); --pass-file names a file holding its
#              passphrase, so that it never appears on a command line
# --chain      intermediate certificates to include (PEM), if the authority has any
# --timestamp  an RFC 3161 time-stamping server, so that the signature stays
#              valid after the certificate expires (needs the network)
# --ca         the root authority to verify against (default: the system's)
# OUT.exe defaults to IN.exe, replaced only when the signed file verifies.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; }
cert= key= pass= chain= ts= ca=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --cert|--key|--pass-file|--chain|--timestamp|--ca)
      [ $# -ge 2 ] || { echo "sign-exe: $1 needs a value" >&2; exit 2; }
      case $1 in
        --cert) cert=$2 ;; --key) key=$2 ;; --pass-file) pass=$2 ;;
        --chain) chain=$2 ;; --timestamp) ts=$2 ;; --ca) ca=$2 ;;
      esac
      shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "sign-exe: unknown option $1 (try --help)" >&2; exit 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || { echo "sign-exe: give IN.exe and optionally OUT.exe (try --help)" >&2; exit 2; }
[ -n "$cert" ] && [ -n "$key" ] || { echo "sign-exe: --cert and --key are required" >&2; exit 2; }
in=${args[0]}
out=${args[1]:-$in}
for f in "$in" "$cert" "$key" ${pass:+"$pass"} ${chain:+"$chain"} ${ca:+"$ca"}; do
  [ -r "$f" ] || { echo "sign-exe: cannot read $f" >&2; exit 1; }
done
command -v osslsigncode >/dev/null || { echo "sign-exe: osslsigncode is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

certs=$cert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -n "$chain" ]; then
  cat "$cert" "$chain" > "$tmp/certs.pem"
  certs=$tmp/certs.pem
fi
osslsigncode sign -h sha256 -n "Kestrune Launcher" -certs "$certs" -key "$key" \
  ${pass:+-readpass "$pass"} ${ts:+-ts "$ts"} -in "$in" -out "$tmp/signed.exe" >/dev/null
# Offline, without a time stamp, the certificate is checked as of now.
if ! osslsigncode verify ${ca:+-CAfile "$ca"} -in "$tmp/signed.exe" > "$tmp/verify.log" 2>&1; then
  echo "sign-exe: the signed file does not verify:" >&2
  cat "$tmp/verify.log" >&2
  exit 1
fi
mv "$tmp/signed.exe" "$out"
echo "signed and verified: $out"
