#!/usr/bin/env bash
# Run through run_under_xvfb.sh with the app_under_xvfb program: its page
# opens the panel to 300 px at the top, opens the flow window, and moves the
# panel to the bottom when the pointer enters it.
set -euo pipefail
app=$1
LANGUAGE=en "$app" >"$HOME/app.log" 2>&1 &
pid=$!
source "$(dirname "$0")/../e2e/panel_lib.sh"
trap 'end_processes $pid' EXIT

fail() { echo "FAIL: $*"; cat "$HOME/app.log"; exit 1; }
# Prints the id of the app's viewable window titled $1, once there is one.
app_window() {
  window_up() {
    kill -0 $pid 2>/dev/null || return 2
    found_id=$(find_window "$1" "$pid")
  }
  found_id=""
  eventually window_up "$1" && echo "$found_id"
}
# Prints "x y w h" of window $1; fails when it is not there now.
geometry() {
  local info
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}' <<<"$info"
}
wait_geometry() {
  got=""
  at() { got=$(geometry "$1") && [ "$got" = "$2" ]; }
  eventually at "$1" "$2" || fail "$3: geometry '$got', want '$2'"
}

flow=$(app_window '^Perivo — Flow$') || fail "no flow window"
panel=$(app_window '^Perivo$') || fail "no panel window"
root_w=$(xwininfo -root | awk '/Width/{print $2}')
root_h=$(xwininfo -root | awk '/Height/{print $2}')

# Open: 372 wide against the right edge, 300 tall, 32 px from the top.
wait_geometry "$panel" "$((root_w - 372)) 32 372 300" "panel after set_layout and set_vpos"

read -r _ _ fw fh <<<"$(geometry "$flow")" || fail "the flow window is gone"
[ "$fw" = 900 ] && [ "$fh" = 640 ] || fail "flow window is ${fw}x${fh}, want 900x640"
xprop -id "$flow" WM_NORMAL_HINTS | grep -q 'minimum size: 560 by 420' || fail "flow window minimum size"

# The pointer enters the panel: "hover" reaches the page, which moves it down.
xdotool mousemove $((root_w - 100)) 100
wait_geometry "$panel" "$((root_w - 372)) $((root_h - 8 - 300)) 372 300" "panel after hover"
echo "app under xvfb ok"
