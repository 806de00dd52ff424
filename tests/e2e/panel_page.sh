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

post() {
  curl -s -m 10 -H 'Content-Type: application/json' --data-binary "$1" http://127.0.0.1:47321/hook >/dev/null ||
    fail "posting to the hook listener"
}
eventually listener_up || fail "the hook listener does not answer"

wait_for_empty_rail

# Three sessions: three pills, each 36 px and 8 px apart, so the page asks for 88 px more.
for n in 1 2 3; do
  post "{\"session_id\":\"e2e-$n\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"task $n\",\"cwd\":\"/tmp/project-$n\"}"
done
wait_for "[ \"\$h\" = $((empty_h + 88)) ]" "three pills did not grow the rail by 88 px (empty rail $empty_h)"

# The pointer rests on the panel: it opens to the default width of 372.
read_panel_geometry || fail "the panel window is gone"
xdotool mousemove $((x + 30)) $((y + 40))
wait_for '[ "$w" = 372 ]' "the panel did not open on hover"

# The open panel shows the cards: its pixels are not one flat colour.
panel_drawn 0.02 || fail "the open panel looks empty"
read_panel_geometry || fail "the panel window is gone"
open_h=$h

# A fourth session while open: its card makes the panel taller.
post '{"session_id":"e2e-4","hook_event_name":"UserPromptSubmit","prompt":"task 4","cwd":"/tmp/project-4"}'
wait_for "[ \"\$h\" -gt $open_h ]" "a fourth card did not make the open panel taller than $open_h"

# The pointer leaves: the panel folds back to the strip.
xdotool mousemove 5 5
wait_for '[ "$w" = 58 ]' "the panel did not fold when the pointer left"
echo "panel page ok"
