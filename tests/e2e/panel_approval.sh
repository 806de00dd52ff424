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
trap 'kill $pid ${hook_pid:-} 2>/dev/null || true; rm -f "$shot" "$out"' EXIT
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }

hook="$HOME/.perivo/desk/hook.sh"
for _ in $(seq 1 50); do
  [ -f "$hook" ] && [ -S "$HOME/.perivo/desk/permission.sock" ] && break
  sleep 0.1
done
[ -S "$HOME/.perivo/desk/permission.sock" ] || fail "no hook script or permission socket in $HOME/.perivo/desk"

# Claude Code runs the hook with its input on standard input and waits for the answer.
request='{"session_id":"e2e-perm","hook_event_name":"PermissionRequest","cwd":"/tmp/shop-api","tool_name":"Bash","tool_input":{"command":"npm run migrate"}}'
printf '%s' "$request" | /bin/sh "$hook" permission $$ >"$out" &
hook_pid=$!

geometry() { xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}'; }

# The request opens the panel at its default width.
opened=""
for _ in $(seq 1 100); do
  read -r x y w h <<<"$(geometry)"
  [ "$w" = 372 ] && { opened=yes; break; }
  sleep 0.1
done
[ -n "$opened" ] || fail "the request did not open the panel (window ${w}x${h})"

# "Allow once" is the only text in the panel in its green (#6fd08c): the
# bounding box of the pixels of that colour is the button's label.
allow_label() {
  import -window root -crop "${w}x${h}+${x}+${y}" "$shot"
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
stable=""
for _ in $(seq 1 50); do
  read -r x y w h <<<"$(geometry)"
  now="$x $y $w $h $(allow_label)"
  if found "${now##* }" && [ "$now" = "$seen" ]; then
    stable=yes
    break
  fi
  seen=$now
  sleep 0.3
done
[ -n "$stable" ] || fail "no steady Allow once label in the open panel (last seen: $seen)"

# The box has ignored clicks for 600 ms after the request appeared by now.
sleep 0.5
found "${seen##* }"
cx=$((x + BASH_REMATCH[3] + BASH_REMATCH[1] / 2))
cy=$((y + BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
xdotool mousemove "$cx" "$cy"
sleep 0.3
xdotool click 1

# The hook script gets the answer long before the 30-second hold runs out.
for _ in $(seq 1 100); do
  kill -0 "$hook_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$hook_pid" 2>/dev/null && fail "the hook script is still waiting after the click"
wait "$hook_pid" || fail "the hook script failed"
hook_pid=""
want='{"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}'
[ "$(cat "$out")" = "$want" ] || fail "the hook script printed '$(cat "$out")', want '$want'"
echo "panel approval ok"
