#!/usr/bin/env bash
# kestrune-voiced's command line: help on request, a clear message and status
# 2 on wrong arguments, an owner-only private key; operator commands that
# fail at once when no server serves the state folder, and that a running
# server applies in the order given, answering only once applied; status as
# one JSON object; one server per state folder.
# Usage: voiced_cli_test.sh VOICED_TOOL
set -uo pipefail
tool=$1
source "$(dirname "$0")/cli_cases.sh"
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
state=$work/state
dev=0123456789abcdef0123456789abcdef

failures=0
# expected status | text expected in the output (stdout+stderr) | arguments
cases=(
  "0|usage:|--help"
  "0|usage:|serve --help"
  "0|kestrune-voiced |--version"
  "0|voice-public.der|keygen --out $work/keys"
  "1|exists; remove it first|keygen --out $work/keys"
  "2|no command given|"
  "2|unknown command 'start'|start --state $state"
  "2|keygen needs --out DIR|keygen"
  "2|--out needs a value|keygen --out"
  "2|serve needs --key PRIVATE_KEY and --state DIR|serve --state $state"
  "2|unknown option --port|serve --key $work/keys/voice-private.pem --state $state --port 5"
  "2|--session-timeout takes 1 to 3600 seconds|serve --key $work/keys/voice-private.pem --state $state --session-timeout 0"
  "2|a port from 1 to 65535: 127.0.0.1:99999|serve --key $work/keys/voice-private.pem --state $state --listen 127.0.0.1:99999"
  "2|a port from 1 to 65535|serve --key $work/keys/voice-private.pem --state $state --listen localhost"
  "1|key: |serve --key $work/missing.pem --state $state"
  "2|authorize needs --state DIR|authorize $dev"
  "2|not a device id (32 hex digits): ../escape|authorize --state $state ../escape"
  "2|not a device id (32 hex digits): 0123|authorize --state $state 0123"
  "2|wrong number of arguments for authorize|authorize --state $state"
  "2|FLAGS are five 0 or 1|push-options --state $state $dev 0101 100 80 V"
  "2|GAIN and VOLUME are numbers from 0 to 200|push-options --state $state $dev 01010 loud 80 V"
  "2|GAIN and VOLUME are numbers from 0 to 200|push-options --state $state $dev 01010 100 900 V"
  "2|KEY is 1 to 8 characters|push-options --state $state $dev 01010 100 80 TOOLONGKEY"
  "2|refuse needs a TEXT|refuse --state $state"
  "2|party needs a PARTY and one or more DEVICE_IDs|party --state $state north"
  "2|status takes no argument|status --state $state now"
  "1|no kestrune-voiced serves $state|authorize --state $state $dev"
  "1|no kestrune-voiced serves $state|pause --state $state"
  "1|no kestrune-voiced serves $state|status --state $state"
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
check '[ ! -e "$state/authorized" ]' "a command with no server made nothing"
said=$("$tool" refuse --state "$state" "" " " 2>&1)
got=$?
check '[ $got -eq 2 ] && [[ "$said" == *"refuse needs a TEXT"* ]]' "an empty refusal reason is refused: $said"
start=$(date +%s%N)
"$tool" resume --state "$state" >/dev/null 2>&1
check '[ $(( ($(date +%s%N) - start) / 1000000 )) -lt 2000 ]' "a command with no server ends at once"

"$tool" serve --key "$work/keys/voice-private.pem" --state "$state" --listen 127.0.0.1:0 --port-file "$work/port" \
  </dev/null 2>"$work/server.log" &
server=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
state_of() { "$tool" status --state "$state" | python3 -c 'import json, sys; print(json.load(sys.stdin)["state"])'; }
cases=(
  "0|device $dev may pair|authorize --state $state $dev"
  "0|device $dev may pair once with a new key|rekey --state $state $dev"
  "0|1 devices in party north|party --state $state north $dev"
  "0|device $dev is Aria|name --state $state $dev Aria"
  "1|no session for device $dev|disconnect --state $state $dev bye"
  "1|no session for device $dev|push-options --state $state $dev 01010 100 80 XBUTTON1"
  "1|another kestrune-voiced serves $state|serve --key $work/keys/voice-private.pem --state $state --listen 127.0.0.1:0"
)
run_cli_cases "$tool"
check '[ -f "$state/authorized/$dev" ] && [ ! -e "$work/escape" ]' "authorize writes only inside the state folder"
check '[ -f "$state/rekey/$dev" ]' "rekey marks the device for one new key"
check '[ "$(cat "$state/parties/$dev")" = north ]' "party records the party of the device"
check '[ "$(cat "$state/names/$dev")" = Aria ]' "name records the character's name"
# Back to back, in the order given.
"$tool" resume --state "$state" >/dev/null && "$tool" pause --state "$state" >/dev/null
check '[ "$(state_of)" = paused ]' "resume then pause ends paused"
check '[ -f "$state/paused" ]' "the pause outlives a restart"
"$tool" pause --state "$state" >/dev/null && "$tool" resume --state "$state" >/dev/null
check '[ "$(state_of)" = accepting ]' "pause then resume ends accepting"
"$tool" refuse --state "$state" Maintenance until 18:00 >/dev/null && "$tool" accept --state "$state" >/dev/null
check '[ "$(state_of)" = accepting ]' "refuse then accept ends accepting"
"$tool" accept --state "$state" >/dev/null && "$tool" refuse --state "$state" Maintenance >/dev/null
check '[ "$(state_of)" = refusing ]' "accept then refuse ends refusing"
# Every switch says what the server does now, as status would.
"$tool" pause --state "$state" >/dev/null
said=$("$tool" resume --state "$state" 2>&1)
check '[[ "$said" == *refusing* ]] && [ "$(state_of)" = refusing ]' "resume while refusing says refusing: $said"
said=$("$tool" accept --state "$state" 2>&1)
check '[[ "$said" == *"now accepting"* ]]' "accept says accepting: $said"
"$tool" refuse --state "$state" Maintenance >/dev/null
"$tool" status --state "$state" > "$work/status.json"
check 'python3 - "$work/status.json" "$(cat "$work/port")" <<'"'"'PY'"'"'
import json, sys
s = json.load(open(sys.argv[1]))
keys = {"listen", "fingerprint", "state", "sessions", "waiting", "parties", "devices", "counters", "uptime_s"}
ok = keys <= set(s) and s["listen"] == "127.0.0.1:" + sys.argv[2] and len(s["fingerprint"]) == 64
ok = ok and s["sessions"] == 0 and isinstance(s["parties"], dict) and "relayed" in s["counters"]
sys.exit(0 if ok else 1)
PY' "status is one JSON object with every field"
check '[ "$(stat -c %a "$state/control.sock")" = 660 ]' "the control socket is owner and group only"
# The log: every line stamped, the start naming the address and the key.
fingerprint=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["fingerprint"])' "$work/status.json")
check 'grep -q "^20[0-9-]*T[0-9:]*Z kestrune-voiced: listening on UDP 127.0.0.1:$(cat "$work/port") with the key of SHA-256 fingerprint $fingerprint" "$work/server.log"' "the start line names the address and the key"
check '! grep -qv "^20[0-9-]*T[0-9:]*Z kestrune-voiced: " "$work/server.log"' "every log line has its time"
kill -HUP "$server"
sleep 0.3
check 'kill -0 "$server" 2>/dev/null' "SIGHUP leaves the server running"
check 'grep -q "names and parties reloaded" "$work/server.log"' "SIGHUP reloads names and parties"

# A state folder deeper than an AF_UNIX address holds (a clone 150
# characters deep puts the test servers' state further down still).
deep=$work
while [ ${#deep} -lt 180 ]; do deep=$deep/a-folder-of-the-operators-tree; done
"$tool" serve --key "$work/keys/voice-private.pem" --state "$deep/state" --listen 127.0.0.1:0 --port-file "$work/dport" \
  </dev/null 2>"$work/dserver.log" &
dserver=$!
for _ in $(seq 1 100); do [ -s "$work/dport" ] && break; sleep 0.05; done
check '"$tool" authorize --state "$deep/state" $dev | grep -q "may pair"' "a state folder of ${#deep} characters is served"
check '[ -S "$deep/state/control.sock" ] && [ "$(stat -c %a "$deep/state/control.sock")" = 660 ]' "its control socket is in the folder, owner and group only"
kill "$dserver" 2>/dev/null; wait "$dserver" 2>/dev/null
check '[ ! -e "$deep/state/control.sock" ]' "the control socket goes with the server"

# A configuration file, as a service reads it.
printf '# the demo service\nkey %s\nstate %s\nlisten 127.0.0.1:0\nport-file %s\n\nallow-rekey\n' \
  "$work/keys/voice-private.pem" "$work/cstate" "$work/cport" > "$work/voiced.conf"
"$tool" serve --config "$work/voiced.conf" </dev/null 2>"$work/cserver.log" &
cserver=$!
for _ in $(seq 1 100); do [ -s "$work/cport" ] && break; sleep 0.05; done
check '"$tool" status --state "$work/cstate" | grep -q "\"listen\":\"127.0.0.1:$(cat "$work/cport")\""' "serve --config takes its options from the file"
kill "$cserver" 2>/dev/null; wait "$cserver" 2>/dev/null
printf 'key %s\n--state x\n' "$work/keys/voice-private.pem" > "$work/bad.conf"
printf 'key %s\nstate %s\nlisten 127.0.0.1:0\nlisten 127.0.0.1:5\n' "$work/keys/voice-private.pem" "$work/cstate" > "$work/twice.conf"
cases=("2|bad.conf line 2: an option's name without dashes, not --state|serve --config $work/bad.conf"
       "2|twice.conf line 4: listen is given again (first on line 3)|serve --config $work/twice.conf")
run_cli_cases "$tool"

# The game server's HTTP interface, on a second server with its own state.
hstate=$work/hstate
printf 'game-server-token-0123456789\n' > "$work/token"
# A token file others may read is no secret: refused.
chmod 644 "$work/token"
said=$("$tool" serve --key "$work/keys/voice-private.pem" --state "$work/tstate" --listen 127.0.0.1:0 \
  --http 127.0.0.1:0 --http-token "$work/token" </dev/null 2>&1)
got=$?
check '[ $got -ne 0 ] && [[ "$said" == *"may be read or changed by other users"* ]]' "a token file others may read: $said"
chmod 600 "$work/token"
"$tool" serve --key "$work/keys/voice-private.pem" --state "$hstate" --listen 127.0.0.1:0 --port-file "$work/hport" \
  --http 127.0.0.1:0 --http-token "$work/token" </dev/null 2>"$work/hserver.log" &
hserver=$!
for _ in $(seq 1 100); do grep -q "HTTP interface on" "$work/hserver.log" 2>/dev/null && break; sleep 0.05; done
# A paired device, as the server keeps it: its token is never listed.
mkdir -p "$hstate/devices"
printf 'token=%064d\nkey=%064d\n' 5 7 > "$hstate/devices/$dev"
api=$(grep -o 'HTTP interface on [0-9.:]*' "$work/hserver.log" | cut -d' ' -f4)
call() {  # METHOD PATH [BODY] [TOKEN]: prints the status code, the body to $work/body
  curl -s -o "$work/body" -w '%{http_code}' -X "$1" -H "Authorization: Bearer ${4:-game-server-token-0123456789}" \
    ${3:+--data "$3"} "http://$api$2"
}
# method | path | body | token | status | text in the answer
http_cases=(
  "GET|/status|||401|Bearer"
  "GET|/status||wrong-token-wrong-token|401|Bearer"
  "GET|/status|||200|\"listen\""
  "PUT|/parties/north|[\"$dev\"]||200|1 devices in party north"
  "PUT|/parties/north|not json||400|JSON list"
  "PUT|/names/$dev|\"Cyra\"||200|is Cyra"
  "POST|/authorize/$dev|||200|may pair"
  "POST|/authorize/short|||400|not a device id"
  "POST|/disconnect/$dev|\"bye\"||404|no session"
  "POST|/rekey/$dev|||200|may pair once with a new key"
  "POST|/refuse|\"Maintenance until 18:00\"||200|now refusing"
  "POST|/refuse|\"\"||400|JSON string"
  "POST|/accept|||200|now accepting"
  "POST|/pause|||200|paused"
  "POST|/resume|||200|accepting"
  "GET|/pause|||405|POST only"
  "GET|/devices|||200|{\"device\":\"$dev\",\"name\":\"Cyra\",\"session\":false,\"key_sha256\":\"$(printf '%064d' 7)\",\"authorized\":true}"
  "POST|/options/$dev|{\"flags\":\"10100\",\"gain\":100,\"volume\":80,\"key\":\"V\"}||404|no session for device $dev"
  "POST|/options/$dev|{\"flags\":\"1x100\",\"gain\":100,\"volume\":80,\"key\":\"V\"}||400|five 0 or 1"
  "POST|/options/$dev|{\"flags\":\"10100\",\"gain\":201,\"volume\":80,\"key\":\"V\"}||400|0 to 200"
  "GET|/options/$dev|||405|POST only"
  "DELETE|/devices/$dev|||200|revoked; it must be authorized again"
  "GET|/devices|||200|[]"
  "DELETE|/devices/short|||400|not a device id"
  "GET|/devices/$dev|||405|DELETE only"
  "POST|/status|||405|GET only"
  "GET|/nothing|||404|no such resource"
)
# A health check needs no token and tells nothing else.
got=$(curl -s -o "$work/body" -w '%{http_code}' "http://$api/healthz")
[ "$got" = 200 ] && [ "$(cat "$work/body")" = ok ] || { echo "FAIL: GET /healthz got $got"; failures=$((failures + 1)); }
# The scheme's name in any letter case.
got=$(curl -s -o "$work/body" -w '%{http_code}' -H "Authorization: bearer game-server-token-0123456789" "http://$api/status")
[ "$got" = 200 ] || { echo "FAIL: Authorization: bearer (lower case) got $got"; failures=$((failures + 1)); }
for c in "${http_cases[@]}"; do
  IFS='|' read -r method path body token want text <<<"$c"
  if [ "$method $path $token" = "GET /status " ] && [ "$want" = 401 ]; then
    got=$(curl -s -o "$work/body" -w '%{http_code}' "http://$api/status")
  else
    got=$(call "$method" "$path" "$body" "$token")
  fi
  [ "$got" = "$want" ] && grep -qF "$text" "$work/body" ||
    { echo "FAIL: HTTP $method $path: want $want and '$text'; got $got: $(cat "$work/body")"; failures=$((failures + 1)); }
done
check '[ "$(cat "$hstate/parties/$dev")" = north ] && [ "$(cat "$hstate/names/$dev")" = Cyra ]' "the HTTP interface sets parties and names"
call DELETE /parties/north >/dev/null
check '[ ! -e "$hstate/parties/$dev" ]' "DELETE /parties/NAME takes its members out"
check '[ "$(call GET /metrics)" = 200 ] && python3 - "$work/body" <<'"'"'PY'"'"'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
sample = re.compile(r"^[a-zA-Z_:][a-zA-Z0-9_:]*(\{[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"]*\"(,[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"]*\")*\})? -?[0-9.e+]+$")
ok = all(l.startswith("# HELP ") or l.startswith("# TYPE ") or sample.match(l) for l in lines)
names = {l.split("{")[0].split(" ")[0] for l in lines if not l.startswith("#")}
want = {"kestrune_voiced_sessions", "kestrune_voiced_frames_relayed_total", "kestrune_voiced_uptime_seconds",
        "kestrune_voiced_build_info", "process_cpu_seconds_total", "process_resident_memory_bytes",
        "kestrune_voiced_received_bytes_total", "kestrune_voiced_sent_bytes_total"}
sys.exit(0 if ok and want <= names else 1)
PY' "/metrics is Prometheus text with the server's counters"
if command -v promtool >/dev/null; then
  call GET /metrics >/dev/null
  check 'promtool check metrics < "$work/body"' "promtool passes /metrics"
else
  echo "promtool is not installed (Debian's prometheus): /metrics checked by the pattern above only"
fi
kill "$hserver" 2>/dev/null
wait "$hserver" 2>/dev/null
# The service unit as shipped: valid for systemd, and hardened (an exposure
# of 3.0 or less in systemd's own rating).
if command -v systemd-analyze >/dev/null; then
  unit_dir=$work/unit
  mkdir -p "$unit_dir"
  src_unit=$(dirname "$0")/../../docs/voiced/kestrune-voiced.service
  sed "s|/usr/local/bin/kestrune-voiced|$(readlink -f "$tool")|" "$src_unit" > "$unit_dir/kestrune-voiced.service"
  check 'systemd-analyze verify "$unit_dir/kestrune-voiced.service" >/dev/null 2>&1' "systemd-analyze verify of the unit"
  exposure=$(systemd-analyze security --offline=true "$unit_dir/kestrune-voiced.service" 2>/dev/null |
    grep -o 'Overall exposure level for [^:]*: [0-9.]*' | grep -o '[0-9.]*$')
  check '[ -n "$exposure" ] && python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) <= 3.0 else 1)" "$exposure"' \
    "the unit's exposure ($exposure) is 3.0 or less"
else
  echo "systemd-analyze is not installed: the unit was not checked"
fi
[ $failures -eq 0 ] && echo "all kestrune-voiced command-line cases passed"
exit $((failures > 0))
