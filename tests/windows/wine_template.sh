#!/usr/bin/env bash
# The Wine prefixes the Windows tests' sessions are copied from (see
# scripts/wine-run and scripts/lib/wine.sh):
#   wine_template.sh TEMPLATE
#       the prefix with the project's settings, made once for the build tree;
#   wine_template.sh TEMPLATE CA_TEMPLATE TRUST_CA_EXE CA_PEM
#       a copy of it that also trusts the test servers' authority, made again
#       on every run (the authority is the servers').
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/wine.sh"
template=$1
wine_env "$(dirname "$template")/setup"
wine_prepare_template "$template" || exit 1
[ $# -ge 4 ] || exit 0

ca_template=$2 trust_ca=$3 ca=$4
finish() {
  trap - EXIT
  stop_wine_session
  stop_xvfb
}
trap finish EXIT
export WINEPREFIX=$ca_template.new
rm -rf "$ca_template" "$WINEPREFIX"
wine_copy_prefix "$template" "$WINEPREFIX" || exit 1
start_xvfb || exit 1
start_wine_session || exit 1
timeout 120 wine "$trust_ca" "$ca" || { echo "trust_ca failed"; exit 1; }
# The registry on disk before the prefix is copied.
finish
mv "$WINEPREFIX" "$ca_template"
echo "the test authority is trusted in $ca_template"
