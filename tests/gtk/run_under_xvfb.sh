#!/usr/bin/env bash
# Runs a command on a private X server (24-bit, so WebKit gets an RGBA
# visual) with a private D-Bus session bus, HOME and XDG folders in a fresh
# temporary folder, so a test never touches the user's desktop or files.
# The server picks a free display number itself and says which once it
# accepts clients: several runs on one machine (CI lanes, parallel tests)
# never race for a number, and the command never starts without a server.
# PERIVO_XVFB_SCREEN gives another screen size (WIDTHxHEIGHT, default 1280x1024).
set -euo pipefail

tmp=$(mktemp -d "${TMPDIR:-/tmp}/perivo-xvfb-XXXXXX")
xvfb=""
# WebKit's helper processes can still be writing their caches for a moment
# after the test has exited: try again, and never let cleanup fail the test.
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null; } || true
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"

# Only clients with this cookie may connect. It is for any display number,
# since the number is known only once the server has started.
: >"$tmp/xauthority"
name_hex=$(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n')
printf 'ffff 0000  0000  0012 %s 0010 %s\n' "$name_hex" "$(mcookie)" | xauth -q -f "$tmp/xauthority" nmerge -

Xvfb -displayfd 3 -auth "$tmp/xauthority" -screen 0 "${PERIVO_XVFB_SCREEN:-1280x1024}x24" -nolisten tcp -noreset \
  3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
deadline=$((SECONDS + 60))
until [ -s "$tmp/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
    echo "the X server did not start; it said:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
display=$(cat "$tmp/display")

export DISPLAY=":$display"
export XAUTHORITY="$tmp/xauthority"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_STATE_HOME="$tmp/state"
export XDG_RUNTIME_DIR="$tmp/runtime"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE
# GTK's accessibility bridge (libdbus based) is not under test, and its
# allocations are reported as leaks under LeakSanitizer now and then.
export NO_AT_BRIDGE=1

status=0
dbus-run-session -- "$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$tmp/xvfb.log" ]; then
  echo "== what the X server said:"
  cat "$tmp/xvfb.log"
fi
exit "$status"
