#!/usr/bin/env bash
# The real program on a private X server (run it through
# tests/gtk/run_under_xvfb.sh): the panel must come up as a 58 px strip at
# the right edge, at mid height, undecorated, above other windows, on every
# workspace, out of the task bar, with the page drawn in it. It starts 240 px
# tall and then takes the height its page asks for (the folded rail's).
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"
start_perivo "$perivo"

fail() { echo "FAIL: $*"; xwininfo -id "$wid"; xprop -id "$wid"; cat "$HOME/perivo.log"; exit 1; }

# Placement happens at the end of setup, and again when the page reports the
# height it needs; wait for it to settle there.
root_w=$(xwininfo -root | sed -n 's/^ *Width: *//p')
root_h=$(xwininfo -root | sed -n 's/^ *Height: *//p')
want_x=$((root_w - 58))
placed() {
  panel_geometry || return 1
  want_y=$((32 + (root_h - 8 - 32 - h) / 2))
  [ "$x" = "$want_x" ] && [ "$y" = "$want_y" ]
}
eventually placed || fail "x, y ($x, $y) not at the right edge at mid height (want $want_x, ${want_y:-?})"
[ "$w" = 58 ] || fail "width $w, want 58"
[ "$h" -ge 80 ] && [ "$h" -le 240 ] || fail "height $h, want 80 to 240"
[ "$(xwininfo -id "$wid" | sed -n 's/^ *Depth: *//p')" = 32 ] || fail "not an RGBA window"

state=$(xprop -id "$wid" _NET_WM_STATE)
for s in _NET_WM_STATE_ABOVE _NET_WM_STATE_STICKY _NET_WM_STATE_SKIP_TASKBAR; do
  case "$state" in *"$s"*) ;; *) fail "missing $s" ;; esac
done
# Motif hints (flags, functions, decorations): the decorations flag set and
# no decorations; the functions flag set, offering neither resizing nor all
# functions, so that the user cannot resize the panel.
motif=$(xprop -id "$wid" _MOTIF_WM_HINTS | sed -n 's/.*= *//p' | tr -d ' ')
IFS=, read -r flags functions decorations _ <<<"$motif"
(( (flags & 2) && decorations == 0 )) || fail "decorated ($motif)"
(( (flags & 1) && !(functions & 1) && !(functions & 2) )) || fail "the user may resize it ($motif)"

# The page is drawn: the strip is not one flat colour.
panel_drawn 0.01 || fail "the page did not draw in the panel"

# The hook listener answers while the window is up.
eventually listener_up || fail "hook listener not answering"
echo "panel window ok"
