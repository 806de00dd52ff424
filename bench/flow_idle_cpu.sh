#!/usr/bin/env bash
# The web process's CPU while the flow window shows working sessions and
# nothing else moves. Run it through the private X server of the tests:
#
#   unshare -n sh -c 'ip link set lo up; tests/gtk/run_under_xvfb.sh bench/flow_idle_cpu.sh build/perivo [seconds]'
#
# It starts the real program, posts three working sessions (one tool call
# each, no subagent) with curl, and measures the web process's CPU time over
# the given seconds (60 by default) three times: with the folded panel only,
# with the flow window open and the panel hidden, and with both shown.
set -euo pipefail
perivo=$1
seconds=${2:-60}
source "$(dirname "$0")/../tests/e2e/panel_lib.sh"
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }
export LANGUAGE=en
start_perivo "$perivo"
wait_for_listener
find_menu

for n in 1 2 3; do
  post "{\"session_id\":\"bench-$n\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"task $n\",\"cwd\":\"/tmp/project-$n\"}"
  post "{\"session_id\":\"bench-$n\",\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Read\",\"tool_input\":{\"file_path\":\"/tmp/a.txt\"},\"cwd\":\"/tmp/project-$n\"}"
done

# The web process is a descendant of the program (directly, or under the
# sandbox's launcher); both windows' pages share it.
web=""
for _ in $(seq 1 50); do
  for p in $(descendants "$pid"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && web=$p
  done
  [ -n "$web" ] && break
  sleep 0.2
done
[ -n "$web" ] || fail "no WebKitWebProcess under the program"

ticks() {
  [ -r "/proc/$web/stat" ] || { echo "FAIL: the web process $web has ended" >&2; exit 1; }
  awk '{ print $14 + $15 }' "/proc/$web/stat"
}
hz=$(getconf CLK_TCK)
measure() {
  local before after
  before=$(ticks) || exit 1
  sleep "$seconds"
  after=$(ticks) || exit 1
  awk -v d=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * d / hz / s }'
}

sleep 5
panel_only=$(measure)
# The panel hidden (its page then draws nothing), the flow window open.
click_menu "Show / hide panel"
click_menu "Flow view"
wait_for_flow_window
sleep 5
flow_only=$(measure)
click_menu "Show / hide panel"
sleep 5
both=$(measure)
echo "web process CPU over ${seconds} s, 3 working sessions, per cent of one core:"
echo "  panel only: ${panel_only}; flow window only: ${flow_only}; both: ${both}"
