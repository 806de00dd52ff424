#!/usr/bin/env bash
# Runs a command on a private X server (24-bit, so WebKit gets an RGBA
# visual) with a private D-Bus session bus, HOME and XDG folders in a fresh
# temporary folder, so a test never touches the user's desktop or files.
# PERIVO_XVFB_SCREEN gives another screen size (WIDTHxHEIGHT, default 1280x1024).
set -euo pipefail

tmp=$(mktemp -d "${TMPDIR:-/tmp}/perivo-xvfb-XXXXXX")
# WebKit's helper processes can still be writing their caches for a moment
# after the test has exited: try again, and never let cleanup fail the test.
cleanup() { rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null; } || true; }
trap cleanup EXIT

mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_STATE_HOME="$tmp/state"
export XDG_RUNTIME_DIR="$tmp/runtime"
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE
# GTK's accessibility bridge (libdbus based) is not under test, and its
# allocations are reported as leaks under LeakSanitizer now and then.
export NO_AT_BRIDGE=1

status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 ${PERIVO_XVFB_SCREEN:-1280x1024}x24 -nolisten tcp" "$@" || status=$?
exit "$status"
