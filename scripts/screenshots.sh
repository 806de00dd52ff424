#!/usr/bin/env bash
# Makes the README's pictures of the real program: the folded panel, the
# open panel, an approval, the flow view and the setup guide, written to
# docs/screenshots/ (folded.png, open.png, approval.png, flow.png, guide.png).
#
#   bash scripts/screenshots.sh [PATH/TO/perivo]     (default: build/perivo)
#
# Perivo runs on a private X server (tests/gtk/run_under_xvfb.sh: its own
# HOME, D-Bus session bus and XDG folders in a temporary folder) under
# openbox, in English, on a 1280x800 screen. The sample sessions are fixed;
# the real hook script posts them, as the agents run it, to 127.0.0.1:47321
# inside a private network namespace of their own: a Perivo the user runs
# never gets them, and this run never meets it. The namespace is made with
# `unshare -n` as root and `unshare -rn` otherwise.
#
# There is no compositing manager: under xcompmgr the transparent margins of
# a panel that just opened can still show the folded rail's pixels, which
# would end up in the pictures. Without one the panel's see-through parts
# are black, and so is the frame around each picture.
#
# Needs what the end-to-end tests need (bash scripts/test.sh installs it):
# Xvfb, openbox, xdotool, x11-utils, ImageMagick, curl, dbus.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
perivo=$(realpath -m "${1:-$repo/build/perivo}")
out=$repo/docs/screenshots
# The frame around each picture: the colour of the panel's see-through
# parts on a screen that does not composite.
backdrop='#000000'
margin=12

case "${PERIVO_SHOTS_STAGE:-}" in
'')
  [ -x "$perivo" ] || { echo "no program at $perivo: build it first (bash scripts/run.sh)" >&2; exit 1; }
  missing=()
  for tool in Xvfb openbox xdotool xwininfo xprop import convert compare curl gdbus dbus-run-session unshare ip; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing: ${missing[*]} (bash scripts/install-deps.sh test installs them)" >&2
    exit 1
  fi
  if [ "$(id -u)" = 0 ]; then unshare=(unshare -n); else unshare=(unshare -rn); fi
  "${unshare[@]}" true 2>/dev/null || {
    echo "can't make a private network namespace (${unshare[*]}); the sample sessions would reach a running Perivo" >&2
    exit 1
  }
  mkdir -p "$out"
  exec "${unshare[@]}" env PERIVO_SHOTS_STAGE=netns bash "$0" "$perivo"
  ;;
netns)
  ip link set lo up
  export PERIVO_SHOTS_STAGE=xserver PERIVO_XVFB_SCREEN=1280x800
  exec bash "$repo/tests/gtk/run_under_xvfb.sh" bash "$0" "$perivo"
  ;;
xserver) ;;
*) echo "unknown stage $PERIVO_SHOTS_STAGE" >&2; exit 2 ;;
esac

# From here on: on the private X server, with a temporary HOME.
source "$repo/tests/e2e/panel_lib.sh"
fail() { echo "screenshots: $*" >&2; cat "$HOME/perivo.log" >&2 2>/dev/null || true; exit 1; }
export LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC

openbox --sm-disable >"$HOME/openbox.log" 2>&1 &
helpers=($!)
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
eventually wm_up || fail "openbox did not start"

# Runs Perivo on the settings $1 (JSON), ready for the menu and the hooks.
run_perivo() {
  mkdir -p "$HOME/.perivo"
  printf '%s\n' "$1" >"$HOME/.perivo/desk-config.json"
  start_perivo "$perivo"
  trap 'end_processes $(hook_tree) $pid "${helpers[@]}"; rm -f "$shot"' EXIT
  eventually listener_up || fail "the hook listener does not answer"
  find_menu
}

# The waiting hook script and its curl, once there is one.
hook_pid=""
hook_tree() {
  [ -n "$hook_pid" ] || return 0
  echo "$hook_pid"
  descendants "$hook_pid"
}

# Waits until the window $1's geometry holds still for a second (the page
# asks for its size as it settles) and sets x, y, w and h to it.
window_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{if (w == "") exit 1; print x, y, w, h}'
}
settle() {
  local before now
  steady() {
    before=$(window_geometry "$1") || return 1
    sleep 1
    now=$(window_geometry "$1") || return 1
    [ "$now" = "$before" ]
  }
  eventually steady "$1" || fail "window $1 does not settle"
  read -r x y w h <<<"$now"
}

# Takes the window $1 as the picture $2 (in $HOME until all are made),
# framed by the backdrop, once its geometry has settled, two grabs a second
# apart differ in at most 5 % of their pixels (clocks tick, a waiting pill
# pulses, the flow view's time axis moves) and neither is partly blank
# white: a page still drawing after the window grew is never taken.
take() {
  local grabs=$HOME/grab
  drawn() {
    settle "$1"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$grabs-1.png" 2>/dev/null || return 1
    sleep 1
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$grabs-2.png" 2>/dev/null || return 1
    local differ
    differ=$(compare -metric AE -fuzz 10% "$grabs-1.png" "$grabs-2.png" null: 2>&1 >/dev/null) || true
    [[ "$differ" =~ ^[0-9]+$ ]] && [ "$differ" -le $((w * h / 20)) ] || return 1
    local white
    white=$(convert "$grabs-1.png" "$grabs-2.png" -append -alpha off -fill black +opaque white \
      -format '%[fx:mean]' info:) || return 1
    awk -v white="$white" 'BEGIN { exit !(white < 0.05) }'
  }
  eventually drawn "$1" || fail "window $1 does not hold still for its picture $2"
  convert "$grabs-2.png" -alpha off -bordercolor "$backdrop" -border "$margin" "$HOME/$2.png"
}

# The pixels of the panel within a few per cent of colour $1.
count_colour() {
  grab_panel || { echo 0; return; }
  convert "$shot" -alpha off -fuzz 5% -fill white -opaque "$1" -fill black +opaque white \
    -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null || echo 0
}

# --- The setup guide: the first thing a new user sees. Claude Code and Codex
# are on this computer (their settings folders), nothing is connected yet.
mkdir -p "$HOME/.claude" "$HOME/.codex"
run_perivo '{"lang":"en","onboarded":false}'
click_menu "Show setup guide again"
wait_for '[ "$w" = 372 ]' "the panel did not open on the setup guide"
# The guide's step counter and link are in the accent blue.
guide_shown() { [ "$(count_colour '#7aa7f5')" -gt 80 ]; }
eventually guide_shown || fail "no setup guide in the open panel"
take "$wid" guide

# --- Sessions, after the guide: Claude Code's hooks installed from the
# menu (its first "Install"), approvals from the panel on.
end_processes "$pid"
run_perivo '{"lang":"en","onboarded":true,"approve":true}'
click_menu "Install"
hooks_in() { grep -q perivo-desk "$HOME/.claude/settings.json" 2>/dev/null; }
eventually hooks_in || fail "Claude Code's hooks were not installed"
hook=$HOME/.perivo/desk/hook.sh

# Posts the hook event $3 of agent $1 through the hook script, as run from
# the terminal program $2 (a process id of 0 is no process to follow).
event() { printf '%s' "$3" | TERM_PROGRAM=$2 /bin/sh "$hook" event "$1" 0; }
# A transcript that names the session's model and its context tokens.
transcript() {
  mkdir -p "$HOME/transcripts"
  printf '{"type":"assistant","message":{"model":"%s","usage":{"input_tokens":%s,"output_tokens":%s}}}\n' \
    "$2" "$3" "$4" >"$HOME/transcripts/$1.jsonl"
  echo "$HOME/transcripts/$1.jsonl"
}
src=/home/dev/src
shop=$(transcript shop claude-opus-4-1 84200 3100)
docs=$(transcript docs claude-sonnet-4-5 41800 1200)
api=$(transcript api claude-sonnet-4-5 12400 900)

# The event $1 (JSON members) of the shop-api session, then a pause of $2 s.
shop_event() {
  event claude WezTerm "{\"session_id\":\"s-shop\",\"cwd\":\"$src/shop-api\",$1}"
  sleep "$2"
}
shop_event "\"hook_event_name\":\"UserPromptSubmit\",\"transcript_path\":\"$shop\",\"permission_mode\":\"default\",\"prompt\":\"Add cursor pagination to GET /orders and cover it with tests\"" 0
shop_event '"hook_event_name":"PreToolUse","tool_name":"Read","tool_input":{"file_path":"src/routes/orders.ts"}' 0
shop_event '"hook_event_name":"PostToolUse","tool_name":"Read"' 0
shop_event '"hook_event_name":"SubagentStart","agent_id":"a-explore","agent_type":"Explore"' 0
shop_event '"hook_event_name":"PreToolUse","agent_id":"a-explore","agent_type":"Explore","tool_name":"Grep","tool_input":{"pattern":"paginate"}' 0
shop_event '"hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"src/routes/orders.ts"}' 0

event claude ghostty "{\"session_id\":\"s-docs\",\"hook_event_name\":\"UserPromptSubmit\",\"cwd\":\"$src/docs-site\",\"transcript_path\":\"$docs\",\"prompt\":\"Fix the broken links in the install guide\"}"
event claude ghostty "{\"session_id\":\"s-docs\",\"hook_event_name\":\"Notification\",\"cwd\":\"$src/docs-site\",\"message\":\"Claude needs your permission to use Bash\"}"

event codex vscode "{\"session_id\":\"s-mobile\",\"hook_event_name\":\"UserPromptSubmit\",\"cwd\":\"$src/mobile-app\",\"model\":\"gpt-5-codex\",\"prompt\":\"Upgrade the navigation library\"}"
event codex vscode "{\"session_id\":\"s-mobile\",\"hook_event_name\":\"PreToolUse\",\"cwd\":\"$src/mobile-app\",\"model\":\"gpt-5-codex\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"npm install\"}}"

event claude WezTerm "{\"session_id\":\"s-api\",\"hook_event_name\":\"UserPromptSubmit\",\"cwd\":\"$src/billing\",\"transcript_path\":\"$api\",\"prompt\":\"Explain the retry policy\"}"
event claude WezTerm "{\"session_id\":\"s-api\",\"hook_event_name\":\"Stop\",\"cwd\":\"$src/billing\"}"

# --- Folded: one pill per session, the pointer elsewhere.
xdotool mousemove 5 5
wait_for '[ "$w" = 58 ] && [ "$h" -gt 200 ]' "the panel did not fold to a rail of four pills"
take "$wid" folded

# --- Open: the pointer rests on the panel, then on the header's title,
# so that no card shows its tooltip. The models come from the transcripts,
# read every third second.
read_panel_geometry || fail "the panel window is gone"
xdotool mousemove $((x + 30)) $((y + 40))
wait_for '[ "$w" = 372 ]' "the panel did not open on hover"
read_panel_geometry || fail "the panel window is gone"
xdotool mousemove $((x + 60)) $((y + 29))
sleep 4
take "$wid" open

# --- The flow view, on the session with a running subagent. Its turn goes
# on for half a minute first, so that its lanes spread along the time axis:
# the first subagent ends, the main lane edits, a second subagent runs tests.
shop_event '"hook_event_name":"PreToolUse","agent_id":"a-explore","agent_type":"Explore","tool_name":"Read","tool_input":{"file_path":"src/db/cursor.ts"}' 5
shop_event '"hook_event_name":"SubagentStop","agent_id":"a-explore","agent_type":"Explore"' 4
shop_event '"hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"src/db/cursor.ts"}' 5
shop_event '"hook_event_name":"SubagentStart","agent_id":"a-tests","agent_type":"general-purpose"' 3
shop_event '"hook_event_name":"PreToolUse","agent_id":"a-tests","agent_type":"general-purpose","tool_name":"Write","tool_input":{"file_path":"test/orders.test.ts"}' 6
shop_event '"hook_event_name":"PreToolUse","agent_id":"a-tests","agent_type":"general-purpose","tool_name":"Bash","tool_input":{"command":"npm test -- orders"}' 4
shop_event '"hook_event_name":"PreToolUse","tool_name":"Read","tool_input":{"file_path":"src/routes/orders.ts"}' 0
click_menu "Flow view"
wait_for_flow_window
sleep 3
take "$flow" flow

# --- An approval: Claude Code asks to run a command; the hook script waits
# for the answer, and the panel opens with the box in the session's card.
xdotool mousemove 5 5
wait_for '[ "$w" = 58 ]' "the panel did not fold when the pointer left"
request="{\"session_id\":\"s-shop\",\"hook_event_name\":\"PermissionRequest\",\"cwd\":\"$src/shop-api\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"npm run test -- orders\"},\"permission_suggestions\":[{\"type\":\"addRules\",\"behavior\":\"allow\",\"rules\":[{\"toolName\":\"Bash\",\"ruleContent\":\"npm run test:*\"}],\"destination\":\"localSettings\"}]}"
printf '%s' "$request" | TERM_PROGRAM=WezTerm /bin/sh "$hook" permission 0 >/dev/null &
hook_pid=$!
wait_for '[ "$w" = 372 ]' "the request did not open the panel"
# Past the moment the box ignores clicks, when it is drawn dimmed.
sleep 2
take "$wid" approval

# All five made: they replace the old ones together. Smaller files: a
# palette of 256 colours, which keeps the text smooth on these flat
# backgrounds.
for name in guide folded open approval flow; do
  convert "$HOME/$name.png" -strip -colors 256 -define png:compression-level=9 "PNG8:$HOME/small.png"
  mv "$HOME/small.png" "$out/$name.png"
  echo "docs/screenshots/$name.png: $(identify -format '%wx%h' "$out/$name.png"), $(stat -c %s "$out/$name.png") bytes"
done
