#!/usr/bin/env bash
# The real program and its real page on a private X server (run it through
# tests/gtk/run_under_xvfb.sh): sessions posted to the hook listener with curl
# appear as pills in the folded panel, the pointer resting on the panel opens
# it, and leaving folds it again. The window's size is what the page asks for
# with set_layout, so it shows what the page drew.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"
start_perivo "$perivo"
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }

size() { xwininfo -id "$wid" | awk '/^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print w, h}'; }
wait_for() {
  local got=""
  for _ in $(seq 1 100); do
    got=$(size)
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  fail "$2 (window is $got)"
}
wait_for_listener

# Folded with no session: one empty pill, a strip 58 wide.
# The window starts 240 px tall and then takes the height the page asks for.
wait_for '[ "${got% *}" = 58 ] && [ "${got#* }" != 240 ]' "the folded panel is not 58 wide or kept its first height"
sleep 1
read -r _ empty_h <<<"$(size)"

# Three sessions: three pills, each 36 px and 8 px apart, so the page asks for 88 px more.
for n in 1 2 3; do
  post "{\"session_id\":\"e2e-$n\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"task $n\",\"cwd\":\"/tmp/project-$n\"}"
done
wait_for "[ \"\${got#* }\" = $((empty_h + 88)) ]" "three pills did not grow the rail by 88 px (empty rail $empty_h)"

# The pointer rests on the panel: it opens to the default width of 372.
read -r x y <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')"
xdotool mousemove $((x + 30)) $((y + 40))
wait_for '[ "${got% *}" = 372 ]' "the panel did not open on hover"

# The open panel shows the cards: its pixels are not one flat colour.
panel_drawn 0.02 || fail "the open panel looks empty"
read -r _ h <<<"$(size)"

# A fourth session while open: its card makes the panel taller.
post '{"session_id":"e2e-4","hook_event_name":"UserPromptSubmit","prompt":"task 4","cwd":"/tmp/project-4"}'
wait_for "[ \"\${got#* }\" -gt $h ]" "a fourth card did not make the open panel taller than $h"

# The pointer leaves: the panel folds back to the strip.
xdotool mousemove 5 5
wait_for '[ "${got% *}" = 58 ]' "the panel did not fold when the pointer left"
echo "panel page ok"
