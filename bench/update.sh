#!/usr/bin/env bash
# Updating 1 GiB of changed files (8 x 128 MiB) over loopback HTTPS from nginx:
# our whole update run against a baseline doing the same work with curl,
# sha256sum and mv, in the same run, each starting from the same old client.
# Goals: at least 0.7 of the baseline's speed; peak memory below 64 MiB.
# Beside it, a resumed run: every file already half downloaded by an earlier
# run that was cut off, so only the second halves are fetched.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build build/native --target update_client kestrune-publish >/dev/null
source bench/lib.sh
work=$PWD/build/bench/update
srv=$work/servers
bash tests/servers/start-servers.sh "$srv" >/dev/null
trap 'bash tests/servers/stop-servers.sh "$srv"' EXIT
source "$srv/ports.env"
base="https://localhost:$KESTRUNE_TEST_NGINX_PORT"
if [ ! -f "$work/.ready" ]; then
  make_big_trees "$work/new" "$work/old"
  [ -f "$work/keys/update-private.pem" ] || build/native/bin/kestrune-publish keygen --out "$work/keys" >/dev/null
  touch "$work/.ready"
fi
rm -rf "$srv/site/patch"
build/native/bin/kestrune-publish build "$work/new" "$srv/site" --version bench --key "$work/keys/update-private.pem" >/dev/null 2>&1

fresh_client() { rm -rf "$work/client"; cp -r "$work/old" "$work/client"; }

# The old client, with the first half of every new file left in the store of
# downloads by an earlier run.
half_downloaded_client() {
  fresh_client
  local store=$work/client/.launcher-cache/store
  mkdir -p "$store"
  chmod 700 "$work/client/.launcher-cache" "$store"
  python3 - "$srv/site/patch/manifest.json" <<'PY' | while read -r path sha size; do
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    print(f["path"], f["sha256"], f["size"])
PY
    head -c $((size / 2)) "$work/new/$path" > "$store/$sha.part"
  done
}

baseline() {  # the same work by hand: fetch, hash, check, move into place
  local dir=$work/client/.staging
  mkdir -p "$dir"
  python3 - "$srv/site/patch/manifest.json" <<'PY' | while read -r path sha; do
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    print(f["path"], f["sha256"])
PY
    curl -sS --cacert "$srv/ca.pem" -o "$dir/$sha" "$base/patch/files/$sha"
    echo "$sha  $dir/$sha" | sha256sum -c --quiet -
    mv "$dir/$sha" "$work/client/$path"
  done
  rm -rf "$dir"
}


theirs=$(BEST_SETUP=fresh_client best baseline)
ours=$(BEST_SETUP=fresh_client best build/native/bin/update_client "$work/client" "$base" "$srv/ca.pem" "$work/keys/update-public.pem")
resumed=$(BEST_SETUP=half_downloaded_client best build/native/bin/update_client "$work/client" "$base" "$srv/ca.pem" "$work/keys/update-public.pem")
diff -r "$work/new" "$work/client" --exclude=.launcher-cache >/dev/null || { echo "the resumed run left a wrong client" >&2; exit 1; }
fresh_client
rss=$(build/native/bin/update_client "$work/client" "$base" "$srv/ca.pem" "$work/keys/update-public.pem")
diff -r "$work/new" "$work/client" --exclude=.launcher-cache >/dev/null && echo "client matches the published folder"
printf 'baseline (curl + sha256sum + mv): %.3f s\n' "$theirs"
printf 'ours (check, download, verify, install): %.3f s\n' "$ours"
printf 'speed ratio (baseline time / ours): %.2f (goal >= 0.7)\n' "$(echo "$theirs / $ours" | bc -l)"
echo "ours, $rss (goal below 64 MiB)"
printf 'ours, resumed with every file half downloaded: %.3f s (%.2f of a full run)\n' "$resumed" "$(echo "$resumed / $ours" | bc -l)"
