#!/usr/bin/env bash
# The real program on a private X server with a window manager (run it
# through tests/gtk/run_under_xvfb.sh): an xterm runs a child that reports a
# session through the real hook script with its own pid; a second xterm is
# opened over it and becomes the active window; a pointer click on the
# session's card in the real panel makes the first xterm the active window.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"

wm_pid=""
target_pid=""
cover_pid=""
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }
active() { xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}'; }
hex() { printf '0x%x' "$1"; }
# Waits up to ten seconds for a window titled $1 and prints its id.
window_titled() {
  local id=""
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits up to ten seconds for the window manager to make window $1 active.
becomes_active() {
  for _ in $(seq 1 100); do
    [ "$(active)" = "$(hex "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

openbox --sm-disable >"$HOME/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "FAIL: openbox did not start"; cat "$HOME/openbox.log"; exit 1; }

start_perivo "$perivo"
trap 'end_processes $pid $wm_pid ${target_pid:-} ${cover_pid:-}; rm -f "$shot"' EXIT
hook="$HOME/.perivo/desk/hook.sh"
for _ in $(seq 1 100); do
  [ -f "$hook" ] && [ "$(curl -s -m 2 http://127.0.0.1:47321/health || true)" = ok ] && break
  sleep 0.1
done

# The agent: a shell in the xterm that reports its own pid, then stays.
payload='{"session_id":"e2e-focus","hook_event_name":"UserPromptSubmit","prompt":"fix the build","cwd":"/tmp/focus-e2e"}'
env -u TERM_PROGRAM -u __CFBundleIdentifier -u CMUX_SURFACE_ID -u CMUX_WORKSPACE_ID \
  xterm -T focus-target -geometry 80x24+100+100 -e /bin/sh -c \
  "printf '%s' '$payload' | /bin/sh '$hook' event claude \$\$ && touch '$HOME/posted'; exec sleep 600" &
target_pid=$!
target=$(window_titled focus-target) || fail "the terminal window did not appear"
for _ in $(seq 1 100); do [ -e "$HOME/posted" ] && break; sleep 0.1; done
[ -e "$HOME/posted" ] || fail "the hook script in the terminal did not post"

# Another window over it takes the focus.
xterm -T cover -geometry 120x50+60+60 &
cover_pid=$!
cover=$(window_titled cover) || fail "the covering window did not appear"
becomes_active "$cover" || fail "the covering window is not active (active: $(active))"

# Open the panel with the pointer and click the session's card: with one
# session, the last thing in the open panel, just above its bottom padding.
geometry() { xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}'; }
# The page may still be loading and miss the first entry: the pointer goes
# out and in again until the panel opens, then the geometry must settle.
opened=""
for _ in $(seq 1 20); do
  xdotool mousemove 5 5
  sleep 0.3
  read -r x y w h <<<"$(geometry)"
  xdotool mousemove $((x + 30)) $((y + 40))
  for _ in $(seq 1 10); do
    read -r x y w h <<<"$(geometry)"
    [ "$w" = 372 ] && { opened=yes; break 2; }
    sleep 0.2
  done
done
seen=""
for _ in $(seq 1 50); do
  now=$(geometry)
  read -r x y w h <<<"$now"
  [ "$now" = "$seen" ] && break
  seen=$now
  sleep 0.3
done
[ -n "$opened" ] && [ "$w" = 372 ] || fail "the panel did not open on hover (window ${w}x${h})"
xdotool mousemove $((x + w / 2)) $((y + h - 24))
sleep 0.3
xdotool click 1

becomes_active "$target" || fail "the terminal is not the active window after the click (active: $(active), terminal: $(hex "$target"))"
echo "focus terminal ok"
