#!/usr/bin/env bash
# Installs from apt what Perivo needs on Debian 12, and nothing already there.
#   install-deps.sh run    what building and running Perivo needs
#   install-deps.sh test   that and what the tests need (the default)
# Debian's own nodejs and npm (Node 18) come too when no Node 18 or newer
# with npm is on PATH; a newer Node found there is used as it is.
set -euo pipefail

set_name=${1:-test}

run_packages=(
  build-essential cmake pkg-config
  nlohmann-json3-dev libboost-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  # The hook script posts with curl; the reconciler asks ps about processes.
  curl procps
  # GTK draws the SVG status-bar icon with it where no host recolours it.
  librsvg2-common
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus xdotool x11-utils imagemagick
  # `ip` brings up the loopback of the network namespace the tests that
  # listen on the hook port run in (not in a minimal Debian).
  iproute2
  openbox xterm
  # An XEMBED tray, for the status-bar icon where no status-notifier host runs.
  trayer
  # Compositing managers, for the panel's pixels on a compositing screen.
  xcompmgr picom
  chromium
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
  clang libclang-rt-14-dev
  # The installed desktop entry is checked with desktop-file-validate.
  desktop-file-utils
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

# `node --version` answers in a fraction of the time node takes to run a script.
node_major=$(node --version 2>/dev/null || true)
node_major=${node_major#v}
node_major=${node_major%%.*}
if ! command -v npm >/dev/null 2>&1 || ! [[ "$node_major" =~ ^[0-9]+$ ]] || [ "$node_major" -lt 18 ]; then
  packages+=(nodejs npm)
fi

# One dpkg-query for the whole list: a start with everything in place costs
# next to nothing. Names dpkg does not know are simply not listed.
declare -A have=()
while read -r name state; do
  if [ "$state" = installed ]; then have[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [ -z "${have[$p]:-}" ]; then missing+=("$p"); fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# What to run as root when this script cannot, in one line.
as_root_line="Perivo needs these packages: ${missing[*]}. As root, run: apt-get update && apt-get install --no-install-recommends ${missing[*]}"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  # Without sudo (a minimal Debian has none) the user is told what to ask
  # root for, rather than "sudo: command not found".
  if ! command -v sudo >/dev/null 2>&1; then
    echo "$as_root_line" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing with apt-get${sudo:+ (sudo may ask for your password)}: ${missing[*]}"
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
status=0
{ apt_get update -qq && apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; } || status=$?
if [ "$status" -ne 0 ]; then
  # sudo ends with 1 when it refuses (a user not in the sudoers file, no
  # password given), apt-get with 100: after sudo's own words, the same line.
  if [ -n "$sudo" ] && [ "$status" -eq 1 ]; then echo "$as_root_line" >&2; fi
  exit "$status"
fi
