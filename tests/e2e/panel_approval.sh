#!/usr/bin/env bash
# The real program, its real page and the real hook script on a private X
# server (run it through tests/gtk/run_under_xvfb.sh): with approval on, a
# Bash permission request from "hook.sh permission" opens the panel with its
# approval box; a pointer click on "Allow once" after the arming delay reaches
# the waiting hook script, which prints the allow output.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"

mkdir -p "$HOME/.perivo"
printf '{"approve":true,"onboarded":true}\n' >"$HOME/.perivo/desk-config.json"
start_perivo "$perivo"
out=$(mktemp)
hook_pid=""
trap 'end_processes $pid ${hook_pid:-}; rm -f "$shot" "$out"' EXIT
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }

hook="$HOME/.perivo/desk/hook.sh"
ready() { [ -f "$hook" ] && [ -S "$HOME/.perivo/desk/permission.sock" ]; }
eventually ready || fail "no hook script or permission socket in $HOME/.perivo/desk"

# Claude Code runs the hook with its input on standard input and waits for the answer.
request='{"session_id":"e2e-perm","hook_event_name":"PermissionRequest","cwd":"/tmp/shop-api","tool_name":"Bash","tool_input":{"command":"npm run migrate"}}'
printf '%s' "$request" | /bin/sh "$hook" permission $$ >"$out" &
hook_pid=$!

# The request opens the panel at its default width.
eventually eval 'panel_geometry && [ "$w" = 372 ]' || fail "the request did not open the panel (window ${w}x${h})"

# "Allow once" is the only text in the panel in its green (#6fd08c): the
# bounding box of the pixels of that colour is the button's label.
allow_label() {
  convert "$shot" -alpha off -fuzz 6% -fill '#ff00ff' -opaque '#6fd08c' -fuzz 0 -fill black +opaque '#ff00ff' \
    -fill white -opaque '#ff00ff' -format '%@' info: 2>/dev/null
}
# The panel settles (the status report adds a banner, the window follows the
# height the page asks for) before the label is taken as found: the same
# window geometry and label twice, 300 ms apart.
found() {
  [[ "$1" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] &&
    [ "${BASH_REMATCH[1]}" -ge 20 ] && [ "${BASH_REMATCH[1]}" -le 150 ] &&
    [ "${BASH_REMATCH[2]}" -ge 5 ] && [ "${BASH_REMATCH[2]}" -le 20 ]
}
seen=""
steady() {
  local label now
  grab_panel || return 1
  label=$(allow_label) || return 1
  now="$x $y $w $h $label"
  if found "$label" && [ "$now" = "$seen" ]; then
    return 0
  fi
  seen=$now
  sleep 0.2
  return 1
}
eventually steady || fail "no steady Allow once label in the open panel (last seen: $seen)"

# The box ignores clicks for 600 ms after the request appeared, timed by the
# page: on a busy machine that can be later than it looks, so a click that
# left the hook script waiting is made again.
found "${seen##* }"
cx=$((x + BASH_REMATCH[3] + BASH_REMATCH[1] / 2))
cy=$((y + BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
xdotool mousemove "$cx" "$cy"
answered() { ! kill -0 "$hook_pid" 2>/dev/null; }
for _ in 1 2 3 4 5 6; do
  sleep 0.8
  xdotool click 1
  # The hook script gets the answer long before the 30-second hold runs out.
  PERIVO_WAIT=5 eventually answered && break
done
answered || fail "the hook script is still waiting after the clicks"
wait "$hook_pid" || fail "the hook script failed"
hook_pid=""
want='{"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}'
[ "$(cat "$out")" = "$want" ] || fail "the hook script printed '$(cat "$out")', want '$want'"
echo "panel approval ok"
