#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Safe to re-run: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  # native build and tests
  cmake ninja-build g++ pkg-config
  libgcrypt20-dev libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev
  nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev
  # Windows build
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  # running the Windows build
  wine wine64 xvfb xauth x11-utils xdotool imagemagick
  fonts-liberation2 fonts-dejavu-core
  # servers and tools for tests
  nginx-light openssl curl python3 bc
  # a real HTTP CONNECT proxy, binary only (no service)
  tinyproxy-bin
  # the baseline of the delta-update benchmark
  zsync
  # a private sound server for the voice tests and the demo, and speech to feed it
  pulseaudio pulseaudio-utils espeak-ng sox
  # Unicode character data, for the case-mapping tables made at build time
  unicode-data
  # Authenticode signing of the executable
  osslsigncode
  # drawing the built-in pictures (assets/make_art.py)
  python3-pil python3-numpy fonts-ebgaramond
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
