#!/usr/bin/env bash
# The real program on a private X server (run it through
# tests/gtk/run_under_xvfb.sh, at any GDK_SCALE and screen size): on a first
# run with no session and no hooks, the open panel grows to hold the hooks
# banner and the empty state; at either edge, folded and open, the window
# touches the screen's edge and never overhangs it, also when the screen's
# width and the chosen width (400.7) are odd in physical pixels.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"
fail() { echo "FAIL: $*"; xwininfo -id "$wid" || true; cat "$HOME/perivo.log"; exit 1; }

k=${GDK_SCALE:-1}
root_w=$(xwininfo -root | sed -n 's/^ *Width: *//p')
open_w=$(awk -v k="$k" 'BEGIN { print int(400.7 * k) }')

geometry() { xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, w, h}'; }
# Waits up to 20 s until the test in $1 holds for x, w and h of the window.
wait_for() {
  local x w h
  for _ in $(seq 1 200); do
    read -r x w h <<<"$(geometry)"
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  fail "$2 (window at x $x, $w x $h; screen $root_w wide)"
}

for side in right left; do
  mkdir -p "$HOME/.perivo"
  printf '{"side":"%s","vpos":0.5,"pinned":false,"approve":true,"width":400.7,"onboarded":true,"lang":"en"}\n' "$side" \
    >"$HOME/.perivo/desk-config.json"
  start_perivo "$perivo"
  if [ "$side" = right ]; then edge='[ $((x + w)) = "$root_w" ]'; else edge='[ "$x" = 0 ]'; fi

  # Folded with no session the rail is one empty pill: 80 px with the grip,
  # the padding and the stage's margins. The panel opens from that window.
  wait_for "[ \"\$w\" = $((58 * k)) ] && [ \"\$h\" = $((80 * k)) ] && $edge" "the folded strip is not an 80 px rail against the $side edge"

  # The pointer rests on the strip: the panel opens to the chosen width, still against the edge.
  read -r x w h <<<"$(geometry)"
  y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/{print $4}')
  xdotool mousemove $((x + w / 2)) $((y + h / 2))
  wait_for "[ \"\$w\" = $open_w ] && $edge" "the open panel is not $open_w wide against the $side edge"

  # A fresh HOME has no hooks: the banner and "All quiet" below it need far
  # more than the 80 px minimum (header, banner and empty state: over 150).
  wait_for "[ \"\$h\" -ge $((150 * k)) ]" "the open panel is too short for the hooks banner and the empty state"
  panel_drawn 0.02 || fail "the open panel looks empty"

  xdotool mousemove 0 0
  perivo_pid=""
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  # The next start must not find this window.
  for _ in $(seq 1 100); do xwininfo -id "$wid" >/dev/null 2>&1 || break; sleep 0.1; done
done
echo "panel fit ok"
