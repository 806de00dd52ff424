#!/usr/bin/env bash
# The real program and its real page on a private X server (run it through
# tests/gtk/run_under_xvfb.sh), driven through its status-bar menu on the
# session bus: "Flow view" opens the flow window on a session posted with
# curl, drawing its main lane, a subagent's lane and the log; "Show setup
# guide again" opens the panel on the setup guide, which holds it open.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"
export LANGUAGE=en
# xdotool matches the window title, "—" included, as text of the locale.
export LC_ALL=C.UTF-8
# Claude Code's settings folder: the guide finds Claude Code and offers to connect it.
mkdir -p "$HOME/.claude"
start_perivo "$perivo"
flow_shot=$(mktemp --suffix=.png)
trap 'end_processes $pid; rm -f "$shot" "$flow_shot"' EXIT
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }

wait_for_listener
find_menu

# The pixels of the window $1 within a few per cent of any of the colours
# that follow, white on black, in the image $2.
mask() {
  local window=$1 out=$2 x y w h
  shift 2
  read -r x y w h <<<"$(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}')"
  import -window root -crop "${w}x${h}+${x}+${y}" "$out"
  local opaque=()
  for colour in "$@"; do opaque+=(-opaque "$colour"); done
  convert "$out" -alpha off -fuzz 5% -fill '#ff00ff' "${opaque[@]}" -fuzz 0 -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' "$out"
}
count_white() { convert "$1" -format '%[fx:int(mean*w*h+0.5)]' info:; }

# A session with one tool call and a running subagent.
post '{"session_id":"e2e-flow","hook_event_name":"UserPromptSubmit","prompt":"draw the flow","cwd":"/tmp/flow-project"}'
post '{"session_id":"e2e-flow","hook_event_name":"PreToolUse","tool_name":"Read","tool_input":{"file_path":"/tmp/flow-project/a.txt"},"cwd":"/tmp/flow-project"}'
post '{"session_id":"e2e-flow","hook_event_name":"SubagentStart","agent_id":"sub-1","agent_type":"Explore","cwd":"/tmp/flow-project"}'

click_menu "Flow view"
wait_for_flow_window
read -r fw fh <<<"$(xwininfo -id "$flow" | awk '/^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print w, h}')"
[ "$fw" = 900 ] && [ "$fh" = 640 ] || fail "the flow window is ${fw}x${fh}, want 900x640"

# Two lanes: rows of the plot (between the header and the log, from the
# main lane's left end to the now line) where at least 12 px are in the lane
# colour, in two groups: the main lane and the subagent's, 74 px apart. A
# Claude session takes its model from its transcript, so here it has none
# and its lanes are #9aa1b0 (the main lane, at opacity 0.9, #8c92a0).
lane_rows() {
  mask "$flow" "$flow_shot" '#9aa1b0' '#8c92a0'
  convert "$flow_shot" -crop "632x370+192+70" +repage -scale "1x370!" -depth 8 txt:- |
    awk -F'[,:( ]+' 'NR > 1 && $3 * 632 / 255 >= 12 { print $2 }'
}
# The log: "Explore" as a subagent's actor (#86aef0) in its bottom part.
log_actor() {
  mask "$flow" "$flow_shot" '#86aef0'
  convert "$flow_shot" -gravity south -crop "x180+0+0" +repage "$flow_shot"
  count_white "$flow_shot"
}
# The subagent's lane is all branch curve for its first seconds.
groups=0
for _ in $(seq 1 100); do
  groups=$(lane_rows | awk 'NR == 1 || $1 - last > 20 { n++ } { last = $1 } END { print n + 0 }')
  [ "$groups" -ge 2 ] && [ "$(log_actor)" -gt 20 ] && break
  sleep 0.2
done
[ "$groups" -ge 2 ] || fail "the flow window shows $groups lane(s) in the lane colour, want the main lane and a subagent's"
[ "$(log_actor)" -gt 20 ] || fail "the flow window's log shows no subagent actor"

# The setup guide again: the panel opens on it (its counter and the link
# under Claude Code's row are in the accent blue) and stays open with the
# pointer away from it.
xdotool mousemove 5 5
click_menu "Show setup guide again"
size() { xwininfo -id "$wid" | awk '/^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print w, h}'; }
opened=""
for _ in $(seq 1 100); do
  read -r w _ <<<"$(size)"
  [ "$w" = 372 ] && { opened=yes; break; }
  sleep 0.1
done
[ -n "$opened" ] || fail "the panel did not open on the setup guide (width $w)"
blue=0
for _ in $(seq 1 50); do
  mask "$wid" "$shot" '#7aa7f5'
  blue=$(count_white "$shot")
  [ "$blue" -gt 80 ] && break
  sleep 0.2
done
[ "$blue" -gt 80 ] || fail "no setup guide in the open panel ($blue accent pixels)"
sleep 2
read -r w _ <<<"$(size)"
[ "$w" = 372 ] || fail "the panel folded while the guide shows (width $w)"
echo "flow and guide ok"
