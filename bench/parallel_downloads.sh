#!/usr/bin/env bash
# Downloads at the speed of the link, not of the round trip.
#  1. 2,000 changed files of 8 KiB through the relay that adds 25 ms each way
#     (a 50 ms round trip): our whole update run natively, and (with --wine)
#     the real launcher under Wine, against curl fetching the same files with
#     four parallel connections plus sha256sum over them, in the same run.
#     Goal: within 1.5x of that baseline.
#  2. 1 GiB in 8 files over loopback: our whole update run against one curl
#     process fetching the same files (its bare transfer). Goal: within 1.3x.
#     Also against curl writing the files to disk and flushing them, which an
#     updater must do: where the disk is slower than the loopback link, that
#     is the floor.
# Peak memory of our runs: goal below 64 MiB.
# Usage: bench/parallel_downloads.sh [--wine]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
with_wine=false
[ "${1:-}" = "--wine" ] && with_wine=true
cmake --preset native >/dev/null
cmake --build build/native --target update_client kestrune-publish >/dev/null
work=$PWD/build/bench/parallel
srv=$work/servers
mkdir -p "$work"
bash tests/servers/start-servers.sh "$srv" >/dev/null
cleanup() {
  bash tests/servers/stop-servers.sh "$srv"
  if $with_wine; then (source scripts/lib/wine.sh; wine_env "$work/windows"; stop_wine_session; stop_xvfb) 2>/dev/null || true; fi
}
trap cleanup EXIT
source "$srv/ports.env"
source bench/lib.sh
[ -f "$work/keys/update-private.pem" ] || build/native/bin/kestrune-publish keygen --out "$work/keys" >/dev/null

# --- 1. many small files over a long path ------------------------------------
if [ ! -f "$work/.small-ready" ]; then
  rm -rf "$work/small-new" "$work/small-old"
  /usr/bin/python3 - "$work/small-new" "$work/small-old" <<'PY'
import os, sys
new, old = sys.argv[1:3]
for i in range(2000):
    d = os.path.join("maps", f"area{i // 100:02d}")
    for root, data in ((new, os.urandom(8192)), (old, b"old")):
        os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, d, f"f{i:04d}.unr"), "wb") as f:
            f.write(data)
PY
  touch "$work/.small-ready"
fi
# publish_site NAME TREE [KEY]: TREE published afresh at the site's NAME/.
publish_site() {
  rm -rf "$srv/site/$1"
  mkdir -p "$srv/site/$1"
  build/native/bin/kestrune-publish build "$2" "$srv/site/$1" --version bench \
    --key "${3:-$work/keys/update-private.pem}" >/dev/null 2>&1
}
publish_site small "$work/small-new"
far="https://localhost:$KESTRUNE_TEST_DELAY_PORT/small"
small_client() { rm -rf "$work/client"; cp -r "$work/small-old" "$work/client"; }
list_files() {  # path sha per line
  /usr/bin/python3 - "$1" <<'PY'
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    print(f["path"], f["sha256"])
PY
}
small_baseline() {  # curl, four parallel connections, then sha256sum over every file
  local dir=$work/baseline
  rm -rf "$dir"; mkdir -p "$dir"
  list_files "$srv/site/small/patch/manifest.json" | while read -r path sha; do
    printf 'url = "%s/patch/files/%s"\noutput = "%s/%s"\n' "$far" "$sha" "$dir" "$sha"
  done > "$work/curl.cfg"
  curl -sS --no-progress-meter --cacert "$srv/ca.pem" --parallel --parallel-max 4 -K "$work/curl.cfg"
  list_files "$srv/site/small/patch/manifest.json" | awk -v d="$dir" '{print $2 "  " d "/" $2}' | sha256sum -c --quiet -
}
small_ours() {
  build/native/bin/update_client "$work/client" "$far" "$srv/ca.pem" "$work/keys/update-public.pem"
}
echo "== 2,000 files of 8 KiB through a 50 ms round trip"
theirs=$(BEST_SETUP=small_client best small_baseline)
ours=$(BEST_SETUP=small_client best small_ours)
small_client
rss=$(small_ours)
diff -r "$work/small-new" "$work/client" --exclude=.launcher-cache >/dev/null && echo "client matches the published folder"
printf 'baseline (curl --parallel-max 4 + sha256sum): %.2f s\n' "$theirs"
printf 'ours, natively (check, download, verify, install): %.2f s = %.2fx the baseline (goal <= 1.5)\n' \
  "$ours" "$(echo "$ours / $theirs" | bc -l)"
echo "ours, $rss (goal below 64 MiB)"

if $with_wine; then
  # The real launcher, built for the development key, pointed at the site
  # through its client's settings file; done when the last file is in place
  # and the store of downloads is empty again.
  cmake --preset windows >/dev/null
  cmake --build build/windows --target L2KestruneLauncher trust_ca >/dev/null
  publish_site small "$work/small-new" build/dev-keys/update-private.pem
  (
    source scripts/lib/wine.sh
    wine_env "$work/windows"
    start_xvfb >/dev/null
    start_wine_session >/dev/null
    wine build/windows/bin/trust_ca.exe "$(winepath -w "$srv/ca.pem")" >/dev/null 2>&1
    last=$(list_files "$srv/site/small/patch/manifest.json" | tail -n 1 | cut -d' ' -f1)
    wine_run() {
      small_client
      cp build/windows/bin/L2KestruneLauncher.exe "$work/client/"
      printf '{"manifestUrl": "%s/patch/manifest.json", "signatureUrl": "%s/patch/manifest.sig", "filesBaseUrl": "%s/patch/files/", "newsUrl": "https://localhost:%s/none"}' \
        "$far" "$far" "$far" "$KESTRUNE_TEST_NGINX_PORT" > "$work/client/launcher-settings.json"
      local s e
      s=$(date +%s.%N)
      (cd "$work/client" && exec wine ./L2KestruneLauncher.exe) </dev/null >/dev/null 2>&1 &
      local pid=$!
      for _ in $(seq 1 6000); do
        if [ "$(stat -c %s "$work/client/$last" 2>/dev/null || echo 0)" -eq 8192 ] &&
           [ -z "$(ls -A "$work/client/.launcher-cache/store" 2>/dev/null)" ]; then break; fi
        sleep 0.1
      done
      e=$(date +%s.%N)
      kill "$pid" 2>/dev/null; wineserver -k 2>/dev/null || true; wait "$pid" 2>/dev/null || true
      start_wine_session >/dev/null
      echo "$e - $s" | bc -l
    }
    t=$(wine_run)
    diff -r "$work/small-new" "$work/client" --exclude=.launcher-cache --exclude=L2KestruneLauncher.exe \
      --exclude=launcher-settings.json >/dev/null && echo "client matches the published folder (Wine)"
    printf 'the real launcher under Wine (start to last file installed): %.2f s = %.2fx the baseline (goal <= 1.5)\n' \
      "$t" "$(echo "$t / $theirs" | bc -l)"
    stop_wine_session; stop_xvfb
  )
fi

# --- 2. 1 GiB in 8 files over loopback ---------------------------------------
if [ ! -f "$work/.big-ready" ]; then
  make_big_trees "$work/big-new" "$work/big-old"
  touch "$work/.big-ready"
fi
publish_site big "$work/big-new"
near="https://localhost:$KESTRUNE_TEST_NGINX_PORT/big"
big_client() { rm -rf "$work/client"; cp -r "$work/big-old" "$work/client"; }
big_baseline() {  # one curl process, the same eight files, bare transfer
  local args=()
  while read -r path sha; do args+=(-o /dev/null "$near/patch/files/$sha"); done \
    < <(list_files "$srv/site/big/patch/manifest.json")
  curl -sS --cacert "$srv/ca.pem" "${args[@]}"
}
big_baseline_stored() {  # the same, each file written to disk and flushed, as an updater must
  local dir=$work/big-curl args=()
  rm -rf "$dir"; mkdir -p "$dir"
  while read -r path sha; do args+=(-o "$dir/$sha" "$near/patch/files/$sha"); done \
    < <(list_files "$srv/site/big/patch/manifest.json")
  curl -sS --cacert "$srv/ca.pem" "${args[@]}"
  sync "$dir"/*
}
big_ours() { build/native/bin/update_client "$work/client" "$near" "$srv/ca.pem" "$work/keys/update-public.pem"; }
echo "== 1 GiB in 8 files over loopback"
theirs=$(best big_baseline)
stored=$(best big_baseline_stored)
rm -rf "$work/big-curl"
ours=$(BEST_SETUP=big_client best big_ours)
big_client
rss=$(big_ours)
diff -r "$work/big-new" "$work/client" --exclude=.launcher-cache >/dev/null && echo "client matches the published folder"
printf 'one curl process, bare transfer: %.2f s\n' "$theirs"
printf 'one curl process, files written and flushed to disk: %.2f s\n' "$stored"
printf 'ours (check, download, verify, install): %.2f s = %.2fx the bare transfer (goal <= 1.3), %.2fx curl writing the files\n' \
  "$ours" "$(echo "$ours / $theirs" | bc -l)" "$(echo "$ours / $stored" | bc -l)"
echo "ours, $rss (goal below 64 MiB)"
