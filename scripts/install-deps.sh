#!/usr/bin/env bash
# Installs what Perivo needs to build and test on Debian 12. Safe to run again:
# it does nothing when every package is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  nlohmann-json3-dev libboost-dev libbrotli-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  curl
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  xvfb xauth dbus xdotool x11-utils imagemagick
  openbox xterm
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
