#!/usr/bin/env bash
# kestrune-voiced's command line: help on request, a clear message and status
# 2 on wrong arguments, an owner-only private key, and operator commands that
# reach the state folder only when they are well formed.
# Usage: voiced_cli_test.sh VOICED_TOOL
set -uo pipefail
tool=$1
source "$(dirname "$0")/cli_cases.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/state
dev=0123456789abcdef0123456789abcdef

failures=0
# expected status | text expected in the output (stdout+stderr) | arguments
cases=(
  "0|usage:|--help"
  "0|usage:|serve --help"
  "0|voice-public.der|keygen --out $work/keys"
  "1|exists; remove it first|keygen --out $work/keys"
  "2|no command given|"
  "2|unknown command 'start'|start --state $state"
  "2|keygen needs --out DIR|keygen"
  "2|--out needs a value|keygen --out"
  "2|serve needs --key PRIVATE_KEY and --state DIR|serve --state $state"
  "2|unknown option --port|serve --key $work/keys/voice-private.pem --state $state --port 5"
  "2|--session-timeout takes 1 to 3600 seconds|serve --key $work/keys/voice-private.pem --state $state --session-timeout 0"
  "1|key: |serve --key $work/missing.pem --state $state"
  "2|authorize needs --state DIR|authorize $dev"
  "2|not a device id: ../escape|authorize --state $state ../escape"
  "2|not a device id: short|authorize --state $state short"
  "2|wrong number of arguments for authorize|authorize --state $state"
  "2|FLAGS are five 0 or 1|push-options --state $state $dev 0101 100 80 V"
  "2|GAIN and VOLUME are numbers|push-options --state $state $dev 01010 loud 80 V"
  "2|KEY is 1 to 8 characters|push-options --state $state $dev 01010 100 80 TOOLONGKEY"
  "2|refuse needs a TEXT|refuse --state $state"
  "0||authorize --state $state $dev"
  "2|not a device id: ../escape|rekey --state $state ../escape"
  "0||rekey --state $state $dev"
  "2|party needs a PARTY and one or more DEVICE_IDs|party --state $state north"
  "2|not a device id: ../escape|party --state $state north ../escape"
  "0||party --state $state north $dev"
  "0||push-options --state $state $dev 01010 100 80 XBUTTON1"
  "0||pause --state $state"
)
run_cli_cases "$tool"
check() {
  if ! eval "$1"; then
    echo "FAIL: $2"
    failures=$((failures + 1))
  fi
}
check '[ "$(stat -c %a "$work/keys/voice-private.pem")" = 600 ]' "the private key is owner-only"
check '[ "$(stat -c %s "$work/keys/voice-public.der")" = 294 ]' "the public key is a 294-byte DER SubjectPublicKeyInfo"
check '! grep -q PRIVATE <<<"$("$tool" keygen --out "$work/k2" 2>&1)"' "keygen prints no key"
check '[ -f "$state/authorized/$dev" ] && [ ! -e "$work/escape" ]' "authorize writes only inside the state folder"
check '[ -f "$state/rekey/$dev" ]' "rekey marks the device for one new key"
check '[ "$(ls "$state/commands" | grep -c "\.cmd$")" = 2 ]' "two queued commands (options, parties)"
check '[ "$(cat "$state/parties/$dev")" = north ]' "party records the party of the device"
check '[ -f "$state/paused" ]' "pause marks the state folder"
[ $failures -eq 0 ] && echo "all kestrune-voiced command-line cases passed"
exit $((failures > 0))
