#!/usr/bin/env bash
# The real program loses its web process (killed as an out-of-memory killer
# would): it writes a debug-log line and a line on standard error, loads its
# page again in a new web process, and the panel shows the sessions it had and
# those that come after.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"
export PV_DEBUG_LOG="$HOME/debug.jsonl"
start_perivo "$perivo"
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; [ -e "$PV_DEBUG_LOG" ] && grep web_process "$PV_DEBUG_LOG"; exit 1; }
eventually listener_up || fail "the hook listener does not answer"
wait_for_empty_rail

# Two sessions: each pill after the first adds 44 px.
for n in 1 2; do
  post "{\"session_id\":\"wp-$n\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"task $n\",\"cwd\":\"/tmp/project-$n\"}"
done
wait_for "[ \"\$h\" = $((empty_h + 44)) ]" "two pills did not grow the rail by 44 px (empty rail $empty_h)"

old=""
found_old() { old=$(web_process_of "$pid"); }
eventually found_old || fail "no WebKitWebProcess under the program"
kill -9 "$old"

logged() { grep -q '"web_process"' "$PV_DEBUG_LOG" 2>/dev/null; }
eventually logged || fail "no debug-log line says the web process ended"
# The user is told too, on standard error, without the debug log.
told() { grep -qx "perivo: the panel window's web process crashed; its page is loaded again" "$HOME/perivo.log"; }
eventually told || fail "no line on standard error says the web process crashed"
new_process() {
  local now
  now=$(web_process_of "$pid") && [ "$now" != "$old" ]
}
eventually new_process || fail "no new web process was started"

# The reloaded page shows what it had missed and what comes next: a third
# session makes the rail 44 px taller again.
post '{"session_id":"wp-3","hook_event_name":"UserPromptSubmit","prompt":"task 3","cwd":"/tmp/project-3"}'
wait_for "[ \"\$h\" = $((empty_h + 88)) ]" "the panel did not come back with three pills after the web process died"
kill -0 "$pid" || fail "perivo itself ended"
echo "web process restart ok"
