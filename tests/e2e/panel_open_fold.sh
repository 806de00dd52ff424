#!/usr/bin/env bash
# The real program under a real window manager (run it through
# tests/gtk/run_under_xvfb.sh, GDK_SCALE 1 or 2): the pointer opens and folds
# the panel twenty times at the right edge and five at the left, while the
# window's geometry on screen is sampled at every configure and every 10 ms.
# The window's docked edge never leaves the screen's edge: no folded width at
# the open position, no open width at the folded one, not for one sample.
# A normal run prints nothing on the terminal.
set -euo pipefail
perivo=$1
sampler=$2
source "$(dirname "$0")/panel_lib.sh"

fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }
scale=${GDK_SCALE:-1}
folded=$((58 * scale))
open=$((372 * scale))

openbox --sm-disable >"$HOME/openbox.log" 2>&1 &
wm_pid=$!
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
eventually wm_up || { echo "FAIL: openbox did not start"; cat "$HOME/openbox.log"; exit 1; }

start_perivo "$perivo"
samples=$(mktemp)
sampler_pid=""
trap 'end_processes $pid $wm_pid ${sampler_pid:-}; rm -f "$shot" "$samples"' EXIT
root_w=$(xwininfo -root | sed -n 's/^ *Width: *//p')

wait_for "[ \"\$w\" = $folded ] && [ \"\$x\" = $((root_w - folded)) ]" "the panel does not start folded at the right edge"
panel_drawn 0.01 || fail "the page did not draw in the panel"

# Moves the pointer into the panel until it opens (the page may still be
# settling and miss one entry), then out until it folds.
cycle() {
  local inside_x=$1
  entered() {
    panel_geometry || return 1
    [ "$w" = "$open" ] && return 0
    xdotool mousemove "$inside_x" $((y + h / 2))
    return 1
  }
  PERIVO_WAIT=30 eventually entered || fail "the panel did not open under the pointer (window ${w}x${h} at $x)"
  xdotool mousemove $((root_w / 2)) 5
  wait_for "[ \"\$w\" = $folded ]" "the panel did not fold when the pointer left"
}

# Every sample must have its docked edge on the screen's edge.
check_samples() {
  local side=$1 bad
  if [ "$side" = right ]; then
    bad=$(awk -v r="$root_w" '$1 + $3 != r' "$samples")
  else
    bad=$(awk '$1 != 0' "$samples")
  fi
  [ -z "$bad" ] || fail "at the $side edge the window was drawn away from the edge: $(head -n 5 <<<"$bad" | tr '\n' ';') (samples: $(tr '\n' ';' <"$samples"))"
  grep -q " $open " "$samples" && grep -q " $folded " "$samples" || fail "the sampler saw no open and folded window: $(tr '\n' ';' <"$samples")"
}

"$sampler" "$wid" >"$samples" &
sampler_pid=$!
for _ in $(seq 1 20); do cycle $((root_w - folded / 2)); done
end_processes "$sampler_pid"
sampler_pid=""
check_samples right

# The left edge: docked there from the status-bar menu.
find_menu
click_menu "Dock to left edge"
wait_for "[ \"\$x\" = 0 ] && [ \"\$w\" = $folded ]" "the panel did not move to the left edge"
"$sampler" "$wid" >"$samples" &
sampler_pid=$!
for _ in $(seq 1 5); do cycle $((folded / 2)); done
end_processes "$sampler_pid"
sampler_pid=""
check_samples left

# Nothing but what the program says on purpose reaches the terminal.
[ ! -s "$HOME/perivo.log" ] || fail "the program wrote to its terminal"
echo "panel open and fold ok"
