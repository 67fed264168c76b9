#!/usr/bin/env bash
# kestrune-publish on a site that already holds a release, as an operator
# makes mistakes with it: each refusal leaves the output folder byte for byte
# as it was; the plan and --dry-run; every release kept under
# patch/releases/<N>/; verify catching a changed object; a rollback as a
# higher release; prune keeping exactly what the kept releases need; objects
# readable by the web server whatever the umask.
# Usage: publish_site_test.sh PUBLISH_TOOL
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
"$tool" keygen --out "$work/keys" >/dev/null 2>&1 || { echo "keygen failed"; exit 1; }
"$tool" keygen --out "$work/other-keys" >/dev/null 2>&1 || { echo "keygen failed"; exit 1; }
key=$work/keys/update-private.pem

client=$work/client
mkdir -p "$client/system" "$client/maps"
printf 'the game\n' > "$client/system/L2.exe"
printf '[Game]\n' > "$client/system/l2.ini"
printf 'world\n' > "$client/maps/world.unr"
printf 'read me\n' > "$client/readme.txt"
out=$work/site
(umask 077 && "$tool" build "$client" "$out" --version one --key "$key" >"$work/first.txt" 2>&1) ||
  { cat "$work/first.txt"; exit 1; }

# Everything in a folder, names, sizes, modes and contents, as one hash.
snapshot() { (cd "$1" 2>/dev/null && find . -printf '%p %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort) | sha256sum; }

# Objects and folders a web server can read, though the operator's umask is 077.
modes=$(cd "$out/patch" && find . -path ./.publish.lock -prune -o -printf '%m %y\n' | sort -u | tr '\n' ' ')
[ "$modes" = "644 f 755 d " ] || fail "modes under a umask of 077: $modes"
[ -f "$out/patch/releases/1/manifest.json" ] && [ -f "$out/patch/releases/1/manifest.sig" ] ||
  fail "release 1 is not kept under patch/releases/1/"

mkdir -p "$work/empty" "$work/few" "$work/long"
printf 'x\n' > "$work/few/readme.txt"
mkdir -p "$work/folder-key"
long=$(printf 'a%.0s' $(seq 1 250))/$(printf 'b%.0s' $(seq 1 250))/$(printf 'c%.0s' $(seq 1 100))
mkdir -p "$work/long/$(dirname "$long")" && printf 'x' > "$work/long/$long"
mkdir -p "$work/linked/maps" "$work/elsewhere"
printf 'x\n' > "$work/elsewhere/target.unr"
ln -s "$work/elsewhere/target.unr" "$work/linked/maps/link.unr"
mkdir -p "$work/garbled/patch"
printf 'not a manifest\n' > "$work/garbled/patch/manifest.json"
printf 'x\n' > "$work/garbled/patch/manifest.sig"
# A site whose manifest went missing (a failed upload, an operator's rm)
# while its releases are kept.
cp -a "$out" "$work/lost"
rm "$work/lost/patch/manifest.json" "$work/lost/patch/manifest.sig"

# name | output folder | expected text | arguments after "build"
cases=(
  "empty client|$out|holds no files to publish|$work/empty $out --version two --key $key"
  "a quarter of the files|$out|fewer than half of the 4 of the current release 1|$work/few $out --version two --key $key"
  "another operator's key|$out|did not sign the current release 1|$client $out --version two --key $work/other-keys/update-private.pem"
  "a release number already used|$out|--sequence 1 is not above the current release 1|$client $out --version two --key $key --sequence 1"
  "the site inside the client|$client|lie one inside the other|$client $client/site --version two --key $key"
  "the client inside the site|$out|lie one inside the other|$out/patch $out --version two --key $key"
  "a manifest that is not one|$work/garbled|is not a manifest|$client $work/garbled --version two --key $key"
  "swapped arguments: a site as the client|$out|holds a published site (patch/manifest.json): are CLIENT_DIR and OUT_DIR swapped?|$out $client --version two --key $key"
  "swapped arguments: a client as the site|$client|holds a game client (system/): are CLIENT_DIR and OUT_DIR swapped?|$work/few $client --version two --key $key"
  "the site's patch folder as the output|$out|ends in patch: give the site's folder|$client $out/patch --version two --key $key"
  "a lost manifest, releases kept|$work/lost|keeps releases up to 1 in patch/releases/ but has no readable patch/manifest.json; give --sequence 2|$client $work/lost --version two --key $key"
  "a lost manifest, a kept number|$work/lost|--sequence 1 is not above release 1, kept in patch/releases/|$client $work/lost --version two --key $key --sequence 1"
  "a folder as the key|$out|is a folder, not a file|$client $out --version two --key $work/folder-key"
  "a path over the limit|$out|over the launchers' 600-byte limit|$work/long $out --version two --key $key"
  "a symbolic link|$out|maps/link.unr: symbolic links cannot be published|$work/linked $out --version two --key $key"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name folder text args <<<"$c"
  before=$(snapshot "$folder")
  # shellcheck disable=SC2086
  said=$("$tool" build $args 2>&1)
  got=$?
  [ $got -eq 1 ] && [[ "$said" == *"$text"* ]] && [[ "$said" == *"nothing was written"* ]] ||
    fail "$name: want status 1, '$text' and 'nothing was written'; got $got: $said"
  [ "$(snapshot "$folder")" = "$before" ] || fail "$name: the refused build changed $folder"
done

said=$("$tool" build "$client" "$work/lost" --version two --key "$key" --sequence 2 2>&1) ||
  fail "a lost manifest with --sequence 2: $said"
grep -q '"sequence":2' "$work/lost/patch/manifest.json" || fail "the site with a lost manifest did not go on at release 2"

# A second build of the same client leaves every object the site holds as
# it was: the same file, the same time (sync tools that go by the time
# upload nothing again), also the chunk indexes of a large file.
rout=$work/rebuilt
head -c 3000000 /dev/zero | tr '\0' 'x' > "$client/maps/large.unr"
"$tool" build "$client" "$rout" --version one --key "$key" >/dev/null 2>&1 || fail "a first build to rebuild"
objects_then=$(cd "$rout/patch/files" && stat -c '%n %i %Y' * | sort)
sleep 1.1
"$tool" build "$client" "$rout" --version two --key "$key" >/dev/null 2>&1 || fail "a second build of the same client"
objects_now=$(cd "$rout/patch/files" && stat -c '%n %i %Y' * | sort)
[ "$objects_now" = "$objects_then" ] || fail "a second build rewrote objects: $(diff <(echo "$objects_then") <(echo "$objects_now") | head -n 4)"
ls "$rout/patch/files" | grep -q '\.chunks$' || fail "the large file has no chunk index to keep"
rm "$client/maps/large.unr"
# verify checks the chunk index of every large file: a corrupted group
# document or a missing list is named.
"$tool" verify "$rout" --public "$work/keys/update-public.pem" >/dev/null 2>&1 || fail "verify of the rebuilt site"
groups=$(ls "$rout/patch/files" | grep '\.chunks$' | head -n 1)
cp "$rout/patch/files/$groups" "$work/groups.saved"
printf 'X' | dd of="$rout/patch/files/$groups" bs=1 seek=40 conv=notrunc 2>/dev/null
said=$("$tool" verify "$rout" --public "$work/keys/update-public.pem" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"maps/large.unr: chunk "* ]] || fail "verify of a corrupted chunk index: $said"
cp "$work/groups.saved" "$rout/patch/files/$groups"
mv "$rout/patch/files/${groups%.chunks}.chunklist" "$work/list.saved"
said=$("$tool" verify "$rout" --public "$work/keys/update-public.pem" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"${groups%.chunks}.chunklist is missing"* ]] || fail "verify of a missing chunk list: $said"
mv "$work/list.saved" "$rout/patch/files/${groups%.chunks}.chunklist"
# An expired manifest (signed as the operator would have, long ago).
python3 - "$rout/patch/manifest.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
m["expires"] = "2026-01-01T00:00:00Z"
open(sys.argv[1], "w").write(json.dumps(m, separators=(",", ":")))
PY
openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sign "$key" "$rout/patch/manifest.json" |
  base64 -w0 > "$rout/patch/manifest.sig"
said=$("$tool" verify "$rout" --public "$work/keys/update-public.pem" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"expired at 2026-01-01T00:00:00Z: every launcher refuses it"* ]] ||
  fail "verify of an expired manifest: $said"

# What never ships, and what the operator leaves out.
nclient=$work/never
mkdir -p "$nclient/system" "$nclient/_Kestrune_Cuenta2/system" "$nclient/notes"
printf 'game\n' > "$nclient/system/L2.exe"
printf 'symbols\n' > "$nclient/L2KestruneLauncher.exe.debug"
printf 'account 2\n' > "$nclient/_Kestrune_Cuenta2/system/L2.exe"
printf 'Status=Connected\n' > "$nclient/system/ZidazIdiduRuntime.ini"
printf 'backup\n' > "$nclient/system/Option.ini.ptt_backup"
printf 'private\n' > "$nclient/notes/todo.txt"
"$tool" build "$nclient" "$work/never-site" --version n --key "$key" --exclude 'notes/*' >/dev/null 2>&1 ||
  fail "a build with left-out files"
shipped=$(python3 -c 'import json, sys; print(" ".join(f["path"] for f in json.load(open(sys.argv[1]))["files"]))' \
  "$work/never-site/patch/manifest.json")
[ "$shipped" = "system/L2.exe" ] || fail "shipped: $shipped (only system/L2.exe should)"

# Relative folders, as an operator types them.
(cd "$work" && "$tool" build client relative-site --version rel --key keys/update-private.pem >/dev/null 2>&1) ||
  fail "a relative output folder"
[ -f "$work/relative-site/patch/manifest.json" ] || fail "the relative output folder holds no release"

# Another publish running on the same folder.
exec 9<"$out/patch/.publish.lock"
flock -n 9 || fail "could not take the publish lock"
before=$(snapshot "$out")
said=$("$tool" build "$client" "$out" --version two --key "$key" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"another publish is running on $out"* ]] || fail "a second publish at once: $said"
[ "$(snapshot "$out")" = "$before" ] || fail "the second publish changed the site"
exec 9<&-

# The next release: one file changed, one added, one removed.
printf 'the game, patched\n' > "$client/system/L2.exe"
printf 'new map\n' > "$client/maps/giran.unr"
rm "$client/readme.txt"
before=$(snapshot "$out")
plan=$("$tool" build "$client" "$out" --version two --key "$key" --dry-run --upload-list "$work/dry-list.txt" 2>/dev/null)
[ "$(snapshot "$out")" = "$before" ] || fail "--dry-run wrote to the site"
for line in "would publish release 2:" "files added: 1" "  maps/giran.unr" "files changed: 1" "  system/L2.exe" \
  "files removed: 1" "  readme.txt" "objects to upload: 2" "upload order: first the new objects" "dry run: nothing was written"; do
  [[ "$plan" == *"$line"* ]] || fail "the dry run's plan lacks '$line': $plan"
done
said=$("$tool" build "$client" "$out" --version two --key "$key" --upload-list "$work/list.txt" 2>"$work/progress.txt")
[[ "$said" == *"files changed: 1"* && "$said" == *"published version two (release 2)"* ]] || fail "release 2: $said"
# The upload list: the two new objects (as the plan named them), then the
# kept release, then the manifest and signature; all of it on the site.
cmp -s "$work/dry-list.txt" "$work/list.txt" || fail "the dry run's upload list differs from the build's"
new_objects=$(for f in maps/giran.unr system/L2.exe; do sha256sum "$client/$f" | cut -c1-64; done | sort | sed 's|^|patch/files/|')
[ "$(head -n 2 "$work/list.txt" | sort)" = "$new_objects" ] || fail "the upload list's objects: $(head -n 2 "$work/list.txt")"
[ "$(tail -n 4 "$work/list.txt" | tr '\n' ' ')" = "patch/releases/2/manifest.json patch/releases/2/manifest.sig patch/manifest.json patch/manifest.sig " ] ||
  fail "the upload list does not end with the release, then the manifest and signature: $(tail -n 4 "$work/list.txt")"
while read -r path; do [ -f "$out/$path" ] || fail "the upload list names $path, not on the site"; done < "$work/list.txt"
grep -q $'\r' "$work/progress.txt" && fail "progress written with carriage returns into a file"
[ -f "$out/patch/releases/2/manifest.json" ] || fail "release 2 is not kept"

# verify: a good site, then a changed object named.
said=$("$tool" verify "$out" --public "$work/keys/update-public.pem" 2>&1) ||
  fail "verify of a good site: $said"
said=$("$tool" verify "$out" --public "$work/other-keys/update-public.pem" 2>&1) &&
  fail "verify with another key passed: $said"
[[ "$said" == *"does not verify with"* && "$said" != *"no files were changed"* ]] ||
  fail "verify with another key speaks the launcher's words: $said"
said=$("$tool" build -dry-run "$client" "$out" 2>&1)
[ $? -eq 2 ] && [[ "$said" == *"unknown option '-dry-run' (options start with two dashes: --dry-run?)"* ]] ||
  fail "a single-dash option: $said"
game=$(grep -o '"path":"system/L2.exe","size":[0-9]*,"sha256":"[0-9a-f]*"' "$out/patch/manifest.json" | grep -o '[0-9a-f]\{64\}')
cp "$out/patch/files/$game" "$work/saved"
printf 'the game, patcheD\n' > "$out/patch/files/$game"
said=$("$tool" verify "$out" --public "$work/keys/update-public.pem" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"system/L2.exe: object $game has another content"* ]] || fail "verify of a changed object: $said"
cp "$work/saved" "$out/patch/files/$game"

# Roll back to release 1: its files again, as release 3, signed, nothing new.
objects_before=$(ls "$out/patch/files" | sort)
said=$("$tool" rollback "$out" --to 1 --key "$key" 2>&1) || fail "rollback: $said"
python3 - "$out" <<'PY' || fail "release 3 is not release 1's files"
import json, sys
out = sys.argv[1]
one = json.load(open(f"{out}/patch/releases/1/manifest.json"))
now = json.load(open(f"{out}/patch/manifest.json"))
sys.exit(0 if now["sequence"] == 3 and now["files"] == one["files"] and now["version"] == one["version"] else 1)
PY
[ "$(ls "$out/patch/files" | sort)" = "$objects_before" ] || fail "the rollback added objects"
"$tool" verify "$out" --public "$work/keys/update-public.pem" >/dev/null 2>&1 || fail "the rolled-back release does not verify"
said=$("$tool" rollback "$out" --to 9 --key "$key" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"release 9 is not kept"* ]] || fail "rollback to a release never published: $said"
# The history: every kept release by number and version, oldest first, the
# current one marked, each with when it was published.
said=$("$tool" history "$out" 2>&1) || fail "history: $said"
listed=$(awk 'NR > 1 && $1 ~ /^[0-9]/ {print $1, $2}' <<<"$said" | tr '\n' ';')
[ "$listed" = "1 one;2 two;3* one;" ] || fail "history lists: $listed"
grep -Eq '^3\* +one +20[0-9]{2}-[0-9]{2}-[0-9]{2}T' <<<"$said" || fail "history gives no publish time: $said"

# prune --keep 1: only what release 3 (the current one) names stays.
said=$("$tool" prune "$out" --keep 1 2>&1) || fail "prune: $said"
want=$(python3 - "$out" <<'PY'
import json, sys
m = json.load(open(f"{sys.argv[1]}/patch/manifest.json"))
print("\n".join(sorted(f["sha256"] for f in m["files"])))
PY
)
[ "$(ls "$out/patch/files" | sort)" = "$want" ] || fail "prune kept $(ls "$out/patch/files" | tr '\n' ' '), want $want"
[[ "$said" == *"removed patch/files/$game"* ]] || fail "prune did not name what it removed as the site serves it: $said"
"$tool" verify "$out" --public "$work/keys/update-public.pem" >/dev/null 2>&1 || fail "the pruned site does not verify"
said=$("$tool" rollback "$out" --to 2 --key "$key" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"no longer on the site"* ]] || fail "rollback to a pruned release: $said"

# An emergency rollback to a release that has expired since: the new
# release is valid again, for the validity the old one was published with
# (1 day here), or for --expires DAYS; never with the old, past date.
eout=$work/expiring
"$tool" build "$client" "$eout" --version short --key "$key" --expires 1 >/dev/null 2>&1 || fail "build --expires 1"
# As the site would hold it had release 1 been published ten days ago.
python3 - "$eout/patch/releases/1/manifest.json" <<'PY'
import datetime, json, re, sys
path = sys.argv[1]
text = open(path).read()
past = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=9)).strftime("%Y-%m-%dT%H:%M:%SZ")
open(path, "w").write(re.sub(r'"expires":"[^"]*"', '"expires":"' + past + '"', text))
PY
touch -d '10 days ago' "$eout/patch/releases/1/manifest.json"
printf 'read me, again\n' > "$client/readme.txt"
"$tool" build "$client" "$eout" --version later --key "$key" >/dev/null 2>&1 || fail "a second build"
expiry_in_hours() {
  python3 - "$1" <<'PY'
import datetime, json, sys
m = json.load(open(sys.argv[1]))
e = datetime.datetime.strptime(m["expires"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
print(round((e - datetime.datetime.now(datetime.timezone.utc)).total_seconds() / 3600))
PY
}
said=$("$tool" rollback "$eout" --to 1 --key "$key" 2>&1) || fail "rollback of an expired release: $said"
hours=$(expiry_in_hours "$eout/patch/manifest.json")
[ "$hours" -ge 23 ] && [ "$hours" -le 24 ] || fail "the rolled-back release expires in $hours hours, not one day: $said"
"$tool" verify "$eout" --public "$work/keys/update-public.pem" >/dev/null 2>&1 || fail "the rolled-back release does not verify"
said=$("$tool" rollback "$eout" --to 1 --key "$key" --expires 7 2>&1) || fail "rollback --expires 7: $said"
hours=$(expiry_in_hours "$eout/patch/manifest.json")
[ "$hours" -ge 167 ] && [ "$hours" -le 168 ] || fail "rollback --expires 7 expires in $hours hours"
before=$(cat "$eout/patch/manifest.json")
said=$("$tool" rollback "$eout" --to 4 --key "$key" 2>&1)
[ $? -eq 1 ] && [[ "$said" == *"release 4 is the current release"* ]] || fail "rollback to the current release: $said"
[ "$(cat "$eout/patch/manifest.json")" = "$before" ] || fail "a refused rollback changed the manifest"
said=$("$tool" rollback "$eout" --to 1 --key "$key" --expires 0 2>&1)
[ $? -eq 2 ] && [[ "$said" == *"--expires must be a number of days from 1 to 3650"* ]] || fail "rollback --expires 0: $said"
printf 'read me\n' > "$client/readme.txt"

for t in "$tool" "$(dirname "$tool")/kestrune-voiced"; do
  [ -x "$t" ] || continue
  v=$("$t" --version) && [[ "$v" == "$(basename "$t") "[0-9]* ]] || fail "$(basename "$t") --version: $v"
done

[ $failures -eq 0 ] && echo "publisher on a live site: refusals, plan, history, verify, rollback and prune passed"
exit $((failures > 0))
