#!/usr/bin/env bash
# The real program under a real window manager (run it through
# tests/gtk/run_under_xvfb.sh): the user's xterm keeps the keyboard while the
# panel is clicked, on a card whose terminal cannot be brought forward and on
# the panel's header. Only the question form's Other box takes the keyboard:
# what is typed goes into it and reaches the waiting hook script, and once
# the form is answered the keyboard is back with the xterm. A request of
# another session that arrives while the Other box is typed into, key by
# key, changes none of that: not one key reaches the xterm, and the answer
# carries the whole text.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"

fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }
active() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}'; }
hex() { printf '0x%x' "$1"; }

openbox --sm-disable >"$HOME/openbox.log" 2>&1 &
wm_pid=$!
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
eventually wm_up || { echo "FAIL: openbox did not start"; cat "$HOME/openbox.log"; exit 1; }

# Waits until the window manager has handled everything asked of it so far:
# it answers a change of the number of desktops in turn, and twice, since a
# focus change it makes comes back to it as an event after the first answer.
desktops=4
wm_settled() {
  local round
  for round in 1 2; do
    desktops=$((desktops == 4 ? 5 : 4))
    xdotool set_num_desktops "$desktops"
    shown() { xprop -root _NET_NUMBER_OF_DESKTOPS | grep -q "= $desktops\$"; }
    eventually shown || fail "the window manager does not answer"
  done
}

# The user's terminal, with the keyboard. What reaches it is written to a
# file at once, key by key: any keystroke meant for the panel that lands
# here shows.
typed="$HOME/typed-into-terminal"
: >"$typed"
xterm -T user-terminal -geometry 80x24+40+40 -e sh -c 'stty -icanon min 1; exec cat >"$1"' sh "$typed" &
term_pid=$!
term=""
term_up() { term=$(xdotool search --onlyvisible --name '^user-terminal$' 2>/dev/null | head -n 1) && [ -n "$term" ]; }
eventually term_up || fail "the terminal window did not appear"
term_active() { [ "$(active)" = "$(hex "$term")" ]; }
eventually term_active || fail "the terminal is not the active window (active: $(active))"
keeps_keyboard() {
  wm_settled
  term_active || fail "$1: the terminal lost the keyboard (active: $(active), terminal: $(hex "$term"))"
}

mkdir -p "$HOME/.perivo"
printf '{"approve":true,"onboarded":true}\n' >"$HOME/.perivo/desk-config.json"
export PV_DEBUG_LOG="$HOME/debug.log"
start_perivo "$perivo"
out=$(mktemp)
hook_pid=""
trap 'end_processes $pid $wm_pid $term_pid ${hook_pid:-} ${other_hook:-}; rm -f "$shot" "$out"' EXIT
hook="$HOME/.perivo/desk/hook.sh"
ready() { [ -f "$hook" ] && [ -S "$HOME/.perivo/desk/permission.sock" ]; }
eventually ready || fail "no hook script or permission socket in $HOME/.perivo/desk"
keeps_keyboard "the panel came up"

# A question with one option; the chip after it is Other. The agent runs in
# no terminal this desktop has a window for.
request='{"session_id":"e2e-keys","hook_event_name":"PermissionRequest","cwd":"/tmp/shop-api","tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Which database?","options":[{"label":"Postgres"}]}]}}'
printf '%s' "$request" | /bin/sh "$hook" permission $$ >"$out" &
hook_pid=$!
eventually eval 'panel_geometry && [ "$w" = 372 ]' || fail "the question did not open the panel (window ${w}x${h})"
keeps_keyboard "the question opened the panel"

# The form's title names the tool in the waiting colour (#f2c14e), the lowest
# text of that colour in the panel (the header's count, the banner and the
# card's badge are above it). Its row places the rest.
title_row() {
  convert "$shot" -alpha off -fuzz 8% -fill white -opaque '#f2c14e' -fuzz 0 -fill black +opaque white \
    -scale "1x${h}!" txt:- 2>/dev/null |
    awk -F'[,:]' '/^[0-9]/ { lit = ($0 !~ /#000000/) }
      /^[0-9]/ && lit { if (!run) first = $2; run = 1; last = $2 }
      /^[0-9]/ && !lit && run { run = 0; top = first; bottom = last }
      END { if (run) { top = first; bottom = last } if (bottom == "") exit 1; print int((top + bottom) / 2) }'
}
seen=""
steady() {
  local row now
  grab_panel || return 1
  row=$(title_row) || return 1
  now="$x $y $w $h $row"
  [ "$now" = "$seen" ] && [ "$row" -gt $((h / 3)) ] && return 0
  seen=$now
  sleep 0.2
  return 1
}
eventually steady || fail "no steady question form in the open panel (last seen: $seen)"
title_y=$((y + ${seen##* }))

# A click on the panel's header.
xdotool mousemove $((x + 60)) $((y + 28)) click 1
keeps_keyboard "a click on the header"

# The Other chip opens the box, which takes the keyboard. The form takes no
# click in its first 600 ms, and the chip's exact place depends on the font:
# across it until the panel has the keyboard.
panel_active() { [ "$(active)" = "$(hex "$wid")" ]; }
took=""
for _ in $(seq 1 10); do
  for dx in 157 147 167 137; do
    xdotool mousemove $((x + dx)) $((title_y + 46)) click 1
    PERIVO_WAIT=2 eventually panel_active && { took=$dx; break 2; }
  done
done
[ -n "$took" ] || fail "the Other box did not take the keyboard (active: $(active), panel: $(hex "$wid"))"
other_dx=$took
xdotool type --delay 20 'redis please'

# The Other chip again closes the box, which had the focus: the page is not
# told by a blur, and still lets go of the keyboard.
xdotool mousemove $((x + took)) $((title_y + 46)) click 1
# The keyboard is back with the terminal.
eventually term_active || fail "the keyboard did not go back to the terminal (active: $(active))"
keeps_keyboard "after the Other box"

# A click on the card's own row, above the form, asks for its terminal,
# which is not there.
seen=""
eventually steady || fail "no steady question form after the Other box closed (last seen: $seen)"
title_y=$((y + ${seen##* }))
xdotool mousemove $((x + w / 2)) $((title_y - 47)) click 1
focused() { grep -q '"endpoint":"focus-result"' "$HOME/debug.log" 2>/dev/null; }
eventually focused || fail "the click on the card did not ask for its terminal"
keeps_keyboard "a click on the card"

# Typing into the Other box while another session asks: the new request
# disarms every box for a moment, which holds the answer back and nothing
# else. Once the first question has gone to the terminal (its 30 seconds
# are up), a fresh one comes from the same session, with an idle session
# below.
answered() { ! kill -0 "$hook_pid" 2>/dev/null; }
eventually answered || fail "the first question was not let go to the terminal"
hook_pid=""
eventually listener_up || fail "the hook listener does not answer"
# The panel's height held for a second: what it shows has settled.
settled_height() {
  panel_geometry || return 1
  local before=$h
  sleep 1
  panel_geometry && [ "$h" = "$before" ]
}
eventually settled_height || fail "the panel does not settle"
one_card_h=$h
post '{"session_id":"e2e-keys-b","hook_event_name":"SessionStart","cwd":"/tmp/web-app","source":"startup"}'
eventually eval 'panel_geometry && [ "$h" -gt "$one_card_h" ]' || fail "the second session's card did not show"
eventually settled_height || fail "the panel does not settle"
# Both cards, no form yet. The card's waiting line is in the colour of the
# form's title, where it will stand: the form is known by the panel growing
# for it.
no_form_h=$h
printf '%s' "$request" | /bin/sh "$hook" permission $$ >"$out" &
hook_pid=$!
eventually eval 'panel_geometry && [ "$h" -gt "$no_form_h" ]' || fail "the second question did not show (window ${w}x${h})"
seen=""
form_steady() { steady && [ "$h" -gt "$no_form_h" ]; }
eventually form_steady || fail "no steady question form for the second question (last seen: $seen)"
title_y=$((y + ${seen##* }))
opened=""
for _ in $(seq 1 4); do
  xdotool mousemove $((x + other_dx)) $((title_y + 46)) click 1
  PERIVO_WAIT=5 eventually panel_active && { opened=1; break; }
done
[ -n "$opened" ] || fail "the second Other box did not take the keyboard (active: $(active))"

# One key every 0.2 s. A second in, the other session asks; the rest is
# typed once the panel shows its request (the window grows for its box).
text="redis please"
for i in $(seq 0 4); do xdotool type "${text:i:1}"; sleep 0.2; done
before_h=$h
other_out=$(mktemp)
printf '%s' '{"session_id":"e2e-keys-b","hook_event_name":"PermissionRequest","cwd":"/tmp/web-app","tool_name":"Bash","tool_input":{"command":"npm test"}}' |
  /bin/sh "$hook" permission $$ >"$other_out" &
other_hook=$!
eventually eval 'panel_geometry && [ "$h" -gt "$before_h" ]' || fail "the second request did not show (window ${w}x${h})"
for i in $(seq 5 $((${#text} - 1))); do xdotool type "${text:i:1}"; sleep 0.2; done
wm_settled
panel_active || fail "the keyboard left the panel while its Other box was typed into (active: $(active))"
[ ! -s "$typed" ] || fail "keystrokes reached the terminal: '$(cat "$typed")'"

# "Answer" (the topmost text in the allow colour, #6fd08c; drawn in it only
# while it can be pressed) sends the whole text.
answer_box() {
  local rows
  # The grab keeps its place on the screen as its page offset: dropped, so
  # the crop below counts from the panel's corner.
  convert "$shot" +repage -alpha off -fuzz 6% -fill white -opaque '#6fd08c' -fuzz 0 -fill black +opaque white "$shot.mask.png" 2>/dev/null || return 1
  rows=$(convert "$shot.mask.png" -scale "1x${h}!" txt:- 2>/dev/null |
    awk -F'[,:]' '/^[0-9]/ { lit = ($0 !~ /#000000/) }
      /^[0-9]/ && lit && !done { if (!run) first = $2; run = 1; last = $2 }
      /^[0-9]/ && !lit && run { done = 1 }
      END { if (first == "") exit 1; print first, last }') || return 1
  read -r top bottom <<<"$rows"
  convert "$shot.mask.png" -crop "${w}x$((bottom - top + 1))+0+${top}" +repage -scale "${w}x1!" txt:- 2>/dev/null |
    awk -F'[,:]' -v y=$(((top + bottom) / 2)) '/^[0-9]/ && $0 !~ /#000000/ { if (left == "") left = $1; right = $1 }
      END { if (left == "") exit 1; print int((left + right) / 2), y }'
}
seen=""
answer_steady() {
  local at now
  grab_panel || return 1
  at=$(answer_box) || { sleep 0.2; return 1; }
  now="$x $y $w $h $at"
  [ "$now" = "$seen" ] && return 0
  seen=$now
  sleep 0.2
  return 1
}
eventually answer_steady || fail "no Answer to press in the question form (last seen: $seen)"
read -r ax ay <<<"${seen#* * * * }"
xdotool mousemove $((x + ax)) $((y + ay)) click 1
eventually answered || fail "the answer did not reach the hook script"
wait "$hook_pid" || fail "the hook script failed"
hook_pid=""
grep -qF '"answers":{"Which database?":"redis please"}' "$out" || fail "the hook script printed '$(cat "$out")'"
eventually term_active || fail "the keyboard did not go back to the terminal after the answer (active: $(active))"
[ ! -s "$typed" ] || fail "keystrokes reached the terminal: '$(cat "$typed")'"
rm -f "$other_out" "$shot.mask.png"
echo "panel keyboard ok"
