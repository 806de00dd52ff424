#!/usr/bin/env bash
# Without a display the program cannot be built: status 101 and the reason.
set -uo pipefail
perivo=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$perivo" 2>&1 >/dev/null)
status=$?
[ "$status" = 101 ] || { echo "FAIL: status $status, want 101"; echo "$err"; exit 1; }
case "$err" in
  "error while running Perivo: "*) echo "no display ok" ;;
  *) echo "FAIL: stderr was: $err"; exit 1 ;;
esac
