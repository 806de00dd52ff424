#!/usr/bin/env bash
# The real program under openbox on a private X server (run it through
# tests/gtk/run_under_xvfb.sh), with a compositing manager ($2 = xcompmgr) or
# without one ($2 = none): after a change of state the panel shows exactly
# what a fresh program shows in the same state. Each case drives a change in
# one program and takes the panel's pixels a few times, then starts a second
# program, posts it the same events at once and takes its pixels until they
# settle:
#   idle      an open panel whose working card, with a tool line longer than
#             the card, turns idle with a short tool line (old text must not
#             stay under the new one);
#   request   a permission request moves the bottom card to the top;
#   rings     the folded rail's rings turn (nothing may build up behind them);
#   switched  the first case in a program started under the other setting,
#             after the compositing manager was started or stopped under it.
# Clock texts tick between the two programs' pictures: the pixels that change
# among the fresh pictures, widened by a glyph's room, are left out of the
# comparison. The rings have no clock: every picture of the rail must be one
# of the fresh rail's pictures.
# Usage: panel_pixels.sh PERIVO none|xcompmgr [CASE...]
set -euo pipefail
perivo=$1
mode=${2:-none}
case "$mode" in none | xcompmgr) ;; *) echo "usage: $0 PERIVO none|xcompmgr [idle request rings switched]" >&2; exit 2 ;; esac
shift 2
cases=${*:-idle request rings switched}
other=xcompmgr
[ "$mode" = xcompmgr ] && other=none
source "$(dirname "$0")/panel_lib.sh"

work=$(mktemp -d)
wm_pid="" compositor_pid="" asker_pid=""
cleanup() {
  end_processes ${asker_pid:+$asker_pid $(descendants "$asker_pid")} ${pid:-} ${compositor_pid:-} ${wm_pid:-}
  rm -rf "$work" "${shot:-}"
}
trap cleanup EXIT
# Keeps the pictures for a look, outside the folder removed at the end.
fail() {
  local keep
  keep=$(mktemp -d "${TMPDIR:-/tmp}/perivo-pixels-XXXXXX")
  cp "$work"/*.png "$keep/" 2>/dev/null || true
  echo "FAIL ($mode, $case_name): $*"
  echo "pictures kept in $keep"
  cat "$HOME/perivo.log" 2>/dev/null || true
  exit 1
}

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
eventually eval 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  { echo "FAIL: openbox did not start"; cat "$work/openbox.log"; exit 1; }

compositor() {
  if [ "$1" = xcompmgr ] && [ -z "$compositor_pid" ]; then
    xcompmgr >"$work/xcompmgr.log" 2>&1 &
    compositor_pid=$!
  elif [ "$1" = none ] && [ -n "$compositor_pid" ]; then
    end_processes "$compositor_pid"
    compositor_pid=""
  fi
}

# The panel's top left pixel lies in the transparent margin above the panel:
# a compositing screen shows the desktop's grey there, one without black.
corner_shows() {
  local p
  grab_panel || return 1
  p=$(convert "$shot" -format '%[fx:int(255*max(max(p{0,0}.r,p{0,0}.g),p{0,0}.b))]' info:) || return 1
  if [ "$1" = xcompmgr ]; then [ "$p" -gt 24 ]; else [ "$p" -le 8 ]; fi
}

# How many of the panel's pixels are the working green.
green() {
  grab_panel || return 1
  convert "$shot" -alpha off -fuzz 8% -fill '#ff00ff' -opaque '#6fd08c' -fuzz 0 -fill black +opaque '#ff00ff' \
    -fill white -opaque '#ff00ff' -format '%[fx:round(mean*w*h)]' info:
}

# The window's geometry stays the same for a second.
settled() {
  local before
  panel_geometry || return 1
  before="$x $y $w $h"
  sleep 1
  panel_geometry && [ "$x $y $w $h" = "$before" ]
}

# Pictures $1-1.png ... $1-N.png of the panel, $2 of them, $3 seconds apart.
pictures() {
  local i
  rm -f "$1"-*.png
  for i in $(seq 1 "$2"); do
    eventually grab_panel || fail "the panel window is gone"
    cp "$shot" "$1-$i.png"
    sleep "$3"
  done
}

size_of() { identify -format '%wx%h' "$1"; }
# How many pixels of two pictures of one size differ by more than a hair.
pixels_apart() {
  compare -fuzz 3% -metric AE "$1" "$2" null: 2>&1 | awk '{ printf "%.0f\n", $1 }'
}
# White where two pictures of one size differ by more than a hair (or by
# more than the fuzz $4).
difference() {
  compare -fuzz "${4:-3%}" -metric AE "$1" "$2" -compose Src -highlight-color white -lowlight-color black "$3" \
    2>/dev/null || true
}
# The white pixels of difference $1 outside the white of mask $2.
outside() {
  convert "$1" \( "$2" -negate \) -compose Multiply -composite -format '%[fx:round(mean*w*h)]' info:
}

# The part of the fresh pictures $1-* that changes by itself (clock texts,
# the waiting mark), widened by a glyph and a line, into $2. Fails when more
# changes than clock texts do: the fresh panel has not settled yet.
ticking_mask() {
  local first=$1-1.png f n
  convert "$first" -fill black -colorize 100 "$2"
  for f in "$1"-*.png; do
    [ "$f" = "$first" ] && continue
    [ "$(size_of "$f")" = "$(size_of "$first")" ] || return 1
    difference "$first" "$f" "$work/tick.png"
    convert "$2" "$work/tick.png" -compose Lighten -composite "$2"
  done
  n=$(convert "$2" -format '%[fx:round(mean*w*h)]' info:)
  [ "$n" -le 1500 ] || return 1
  convert "$2" -morphology Dilate Rectangle:61x9 "$2"
}

# Fresh pictures of the rail until every turn of its rings is among them
# (four), at most 40; $1-1.png ... $1-4.png.
fresh_turns() {
  local n=0 i=0 f new
  rm -f "$1"-*.png
  while [ "$n" -lt 4 ] && [ "$i" -lt 40 ]; do
    i=$((i + 1))
    eventually grab_panel || fail "the panel window is gone"
    new=1
    for f in "$1"-*.png; do
      [ -e "$f" ] || break
      [ "$(size_of "$f")" = "$(size_of "$shot")" ] && [ "$(pixels_apart "$f" "$shot")" -eq 0 ] && { new=0; break; }
    done
    if [ "$new" = 1 ]; then
      n=$((n + 1))
      cp "$shot" "$1-$n.png"
    fi
    sleep 0.1
  done
  [ "$n" -ge 4 ]
}

# Whether every picture $1-* is one of the fresh pictures $2-* outside mask
# $3, at most a few stray pixels apart; says how far the worst one was.
all_fresh() {
  local shown fresh best n worst=0
  for shown in "$1"-*.png; do
    best=""
    for fresh in "$2"-*.png; do
      [ "$(size_of "$shown")" = "$(size_of "$fresh")" ] || continue
      difference "$shown" "$fresh" "$work/d.png"
      n=$(outside "$work/d.png" "$3")
      if [ -z "$best" ] || [ "$n" -lt "$best" ]; then best=$n; fi
    done
    if [ -z "$best" ]; then
      echo "$shown is $(size_of "$shown"), no fresh picture of that size"
      return 1
    fi
    [ "$best" -gt "$worst" ] && worst=$best
    if [ "$best" -gt 12 ]; then
      echo "${shown##*/} differs from every fresh picture in $best pixels"
      return 1
    fi
  done
  echo "every picture within $worst pixels of a fresh one"
}

# Takes the fresh program's pictures until they settle and the live ones
# ($case_name-shown-*) are among them; fails when they are not by the deadline.
match_fresh() {
  local kind=$1 until=$((SECONDS + DEADLINE)) fresh=$work/$case_name-fresh mask=$work/$case_name-mask.png
  local verdict="the fresh panel did not settle"
  while :; do
    if [ "$kind" = masked ]; then
      pictures "$fresh" 6 0.4
      if ticking_mask "$fresh" "$mask" && verdict=$(all_fresh "$work/$case_name-shown" "$fresh" "$mask"); then
        echo "  $verdict"
        return 0
      fi
    elif fresh_turns "$fresh"; then
      convert "$fresh-1.png" -fill black -colorize 100 "$mask"
      if verdict=$(all_fresh "$work/$case_name-shown" "$fresh" "$mask"); then
        echo "  $verdict"
        return 0
      fi
    fi
    [ "$SECONDS" -lt "$until" ] || fail "$verdict"
    sleep 0.5
  done
}

# Starts a program with the settings $1 in a HOME of its own.
start_case() {
  export HOME=$work/home-$case_name-$2
  mkdir -p "$HOME/.perivo"
  printf '%s\n' "$1" >"$HOME/.perivo/desk-config.json"
  xdotool mousemove 5 5
  start_perivo "$perivo"
  trap cleanup EXIT
  eventually listener_up || fail "the hook listener does not answer"
}

end_case() {
  # The asker's hook script and its curl go with it.
  end_processes ${asker_pid:+$asker_pid $(descendants "$asker_pid")} "$pid"
  asker_pid="" pid="" perivo_pid=""
}

prompt() { post "{\"session_id\":\"$1\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"$2\",\"cwd\":\"/work/$1\"}"; }
tool() { post "{\"session_id\":\"$1\",\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"$2\"},\"cwd\":\"/work/$1\"}"; }
stop() { post "{\"session_id\":\"$1\",\"hook_event_name\":\"Stop\",\"cwd\":\"/work/$1\"}"; }

# The working card turns idle; its tool line was longer than the card. With
# "switch", the program starts under the other setting, which then changes to
# this one.
idle_before() {
  prompt api "Refactor the parser"
  tool api "cargo test --all --workspace --release -- --nocapture --test-threads 1 parser::tests::a_long_name"
  prompt docs "Write the docs"
  stop docs
}
idle_after() {
  tool api "ls"
  stop api
}
working_to_idle() {
  local now=$mode before
  [ "${1:-}" = switch ] && now=$other
  compositor "$now"
  start_case '{"onboarded":true,"pinned":true}' live
  eventually eval 'panel_geometry && [ "$w" = 372 ]' || fail "the pinned panel is not open"
  eventually corner_shows "$now" || fail "the transparent margin does not look as $now draws it"
  if [ "$now" != "$mode" ]; then
    compositor "$mode"
    eventually corner_shows "$mode" || fail "the transparent margin does not follow the switch to $mode"
  fi
  idle_before
  eventually eval '[ "$(green)" -ge 60 ]' || fail "the working card's green marks do not show"
  # The window takes the height of both cards before the change, which then
  # repaints only what it changes.
  eventually settled || fail "the panel does not settle"
  before=$(green)
  idle_after
  # Shown idle: the green of the working dot, tag and count is gone (the
  # tool line's caret keeps its own).
  eventually eval '[ "$(green)" -le '"$((before / 3))"' ]' || fail "the card does not turn idle (green pixels: $(green), were $before)"
  eventually settled || fail "the panel does not settle"
  pictures "$work/$case_name-shown" 5 0.3
  end_case

  start_case '{"onboarded":true,"pinned":true}' fresh
  idle_before
  idle_after
  match_fresh masked
  end_case
}

# A permission request moves the bottom card to the top, with its box.
request_before() {
  local n
  for n in shop api docs; do
    prompt "$n" "Work on $n"
    stop "$n"
  done
}
# Asked again whenever a hold runs out, so a slow machine still sees the
# same state.
ask() {
  local hook=$HOME/.perivo/desk/hook.sh
  local request='{"session_id":"shop","hook_event_name":"PermissionRequest","cwd":"/work/shop","tool_name":"Bash","tool_input":{"command":"npm run migrate"}}'
  eventually eval '[ -f "$hook" ] && [ -S "$HOME/.perivo/desk/permission.sock" ]' || fail "no hook script or permission socket"
  (while :; do printf '%s' "$request" | /bin/sh "$hook" permission $$ >/dev/null || sleep 1; done) &
  asker_pid=$!
}
request_reorders() {
  compositor "$mode"
  start_case '{"onboarded":true,"pinned":true,"approve":true}' live
  request_before
  eventually eval 'settled && [ "$(green)" -eq 0 ]' || fail "the panel does not settle"
  sleep 1
  eventually settled || fail "the panel does not settle"
  ask
  # "Allow once" is drawn in the working green once the box takes answers.
  eventually eval '[ "$(green)" -ge 20 ]' || fail "no armed approval box"
  eventually settled || fail "the panel does not settle"
  pictures "$work/$case_name-shown" 5 0.3
  end_case

  start_case '{"onboarded":true,"pinned":true,"approve":true}' fresh
  request_before
  ask
  match_fresh masked
  end_case
}

# Waits until the panel's picture has changed $1 times (the rings turned).
turns() {
  local last=$work/last.png n=0 until=$((SECONDS + DEADLINE))
  rm -f "$last"
  while [ "$n" -lt "$1" ]; do
    [ "$SECONDS" -lt "$until" ] || fail "the rail changed $n times, want $1"
    grab_panel || continue
    if [ -e "$last" ] && [ "$(size_of "$shot")" = "$(size_of "$last")" ] && [ "$(pixels_apart "$last" "$shot")" -gt 0 ]; then
      n=$((n + 1))
    fi
    cp "$shot" "$last"
    sleep 0.1
  done
}

# White discs where the idle rail $1 has its rings (their dim circles, 36 px
# across) and what they hold, into $2; fails unless it finds $3 of them. A
# disc reaches 3 px past its circle, where a turning arc's smoothed edge falls
# at some steps, and the rail's own outline is left out too (its smoothed
# pixels move by a level as the rail is drawn again): a square drawn again
# and again behind a ring still shows, its corners 7 px past the circle.
ring_discs() {
  local boxes n
  boxes=$(convert "$1" -alpha off -fuzz 10% -fill white -opaque '#626878' -fill black +opaque white \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk '$5 ~ /255,255,255|100%,100%,100%/ { split($2, g, /[x+]/); if (g[1] >= 30 && g[1] <= 40 && g[2] >= 30 && g[2] <= 40) print g[1], g[2], g[3], g[4] }')
  n=$(grep -c . <<<"$boxes" || true)
  [ "$n" = "$3" ] || fail "found $n rings in the idle rail, want $3: $boxes"
  convert "$1" -fill black -colorize 100 -fill white \
    -draw "$(awk '{ cx = $3 + $1 / 2; cy = $4 + $2 / 2; printf "circle %.1f,%.1f %.1f,%.1f ", cx, cy, cx + $1 / 2 + 3, cy }' <<<"$boxes")" \
    \( "$1" -alpha off -colorspace gray -threshold 3% -morphology EdgeIn Disk:1.5 \) -compose Lighten -composite "$2"
}

# The folded rail's sessions start working: their rings turn in steps.
rings_before() {
  local n
  for n in 1 2 3 4; do
    prompt "w$n" "Task $n"
    stop "w$n"
  done
}
rings_after() {
  local n
  for n in 1 2 3 4; do tool "w$n" "cargo build"; done
}
rings_turn() {
  compositor "$mode"
  start_case '{"onboarded":true}' live
  rings_before
  eventually eval 'panel_geometry && [ "$w" = 58 ] && settled' || fail "the folded rail does not settle"
  sleep 1
  eventually settled || fail "the folded rail does not settle"
  eventually grab_panel || fail "the panel window is gone"
  cp "$shot" "$work/$case_name-idle.png"
  ring_discs "$work/$case_name-idle.png" "$work/$case_name-discs.png" 4
  rings_after
  # Each step repaints every ring; enough of them for anything to build up.
  turns 8
  pictures "$work/$case_name-shown" 8 0.15
  # Around the rings the rail is what it was while they stood still, to the
  # last level: a square drawn again and again behind a ring lightens it by
  # a few levels only.
  local f n
  for f in "$work/$case_name-shown"-*.png; do
    [ "$(size_of "$f")" = "$(size_of "$work/$case_name-idle.png")" ] || fail "${f##*/} is not the idle rail's size"
    difference "$work/$case_name-idle.png" "$f" "$work/d.png" 0
    n=$(outside "$work/d.png" "$work/$case_name-discs.png")
    [ "$n" -le 12 ] || fail "${f##*/} differs from the idle rail around its rings in $n pixels"
  done
  echo "  around the turning rings the rail stays as it was"
  end_case

  start_case '{"onboarded":true}' fresh
  rings_before
  rings_after
  match_fresh exact
  end_case
}

for case_name in $cases; do
  case "$case_name" in
    idle)
      echo "== $mode: a working card turns idle"
      working_to_idle ;;
    request)
      echo "== $mode: a permission request reorders the cards"
      request_reorders ;;
    rings)
      echo "== $mode: the rail's rings turn"
      rings_turn ;;
    switched)
      echo "== $other, then $mode while the program runs: a working card turns idle"
      working_to_idle switch ;;
    *) echo "no case $case_name" >&2; exit 2 ;;
  esac
done
echo "panel pixels ok ($mode)"
