#!/usr/bin/env bash
# Installs everything the build, the tests and both programs need.
# Idempotent: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-program-options-dev libboost-log-dev libboost-thread-dev
  libboost-filesystem-dev libboost-context-dev libboost-coroutine-dev
  libboost-system-dev libboost-dev
  libmsgpack-cxx-dev rapidjson-dev libcrypto++-dev
  libfreetype-dev libharfbuzz-dev libjpeg-dev libpng-dev zlib1g-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libgbm1 libdrm2
  fonts-roboto-unhinted fonts-noto-core fonts-noto-color-emoji
  zip unzip openssl iproute2 util-linux procps netpbm
)
# npm fetches Font Awesome; a machine may already carry its own Node.js build.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Font Awesome 5 comes from the npm registry only; keep it in the tree's third_party cache.
FA_DIR=third_party/fontawesome
if [ ! -f "$FA_DIR/webfonts/fa-solid-900.ttf" ] || [ ! -f "$FA_DIR/webfonts/fa-regular-400.ttf" ]; then
  echo "setup: fetching Font Awesome 5"
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent @fortawesome/fontawesome-free@5 >/dev/null)
  mkdir -p "$FA_DIR"
  tar -xzf "$tmp"/fortawesome-fontawesome-free-5*.tgz -C "$tmp"
  rm -rf "$FA_DIR/webfonts"
  cp -r "$tmp/package/webfonts" "$FA_DIR/webfonts"
  rm -rf "$tmp"
fi
echo "setup: done"
