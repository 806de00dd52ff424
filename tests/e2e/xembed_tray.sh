#!/usr/bin/env bash
# The real program beside an XEMBED tray (trayer) under openbox, with no
# status-notifier host on the bus (run it through tests/gtk/run_under_xvfb.sh):
# it starts without a line on its standard error, its icon is drawn in the tray,
# a left and a right click open its menu, whose items work, and the icon's
# title follows the session count.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"

fail() {
  echo "FAIL: $*"
  echo "== the program's output:"
  cat "$HOME/perivo.log" 2>/dev/null || true
  exit 1
}

openbox --sm-disable >"$HOME/openbox.log" 2>&1 &
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
eventually wm_up || { echo "FAIL: openbox did not start"; cat "$HOME/openbox.log"; exit 1; }

# Started first, as a desktop's tray is; an icon that comes before its tray
# is embedded once the tray is there, so this orders nothing.
trayer --edge top --align right --widthtype request --height 24 --transparent false >"$HOME/trayer.log" 2>&1 &
trayer_pid=$!
tray_up() { xdotool search --all --pid "$trayer_pid" --name '^panel$' >/dev/null 2>&1; }
eventually tray_up || { echo "FAIL: trayer did not start"; cat "$HOME/trayer.log"; exit 1; }

start_perivo "$perivo"
eventually listener_up || fail "the hook listener does not answer"

# The icon: the window of the program that trayer holds.
icon=""
root=$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
parent_of() { xwininfo -children -id "$1" 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
in_tray() {
  local w up tray_windows
  tray_windows=" $(xdotool search --pid "$trayer_pid" 2>/dev/null | tr '\n' ' ') "
  for w in $(xdotool search --pid "$pid" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    up=$w
    while up=$(parent_of "$up") && [ -n "$up" ] && [ "$((up))" != "$((root))" ]; do
      case "$tray_windows" in *" $((up)) "*) icon=$w; return 0 ;; esac
    done
  done
  return 1
}
eventually in_tray || fail "no icon of the program in the tray"

# Sets ix, iy, iw and ih to where the icon is on screen.
icon_geometry() {
  read -r ix iy iw ih < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}')
}
# The drawing shows as drawn, in its own grey (#7a7a7a), not recoloured by
# GTK nor replaced by the missing-image icon: a stroke's worth of its pixels.
glyph_pixels=0
icon_drawn() {
  icon_geometry
  import -window root -crop "${iw}x${ih}+${ix}+${iy}" "$shot" 2>/dev/null || return 1
  glyph_pixels=$(convert "$shot" -alpha off -fx 'abs(r-122/255)<0.02 && abs(g-122/255)<0.02 && abs(b-122/255)<0.02' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null) || return 1
  [ "$glyph_pixels" -ge "$ih" ]
}
eventually icon_drawn || fail "the icon in the tray is not the drawing ($glyph_pixels of its pixels in its grey)"

# The title (the tooltip's text) follows the sessions.
title_is() { [ "$(xdotool getwindowname "$icon" 2>/dev/null)" = "$1" ]; }
for n in 1 2; do
  post "{\"session_id\":\"xt-$n\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"task\",\"cwd\":\"/tmp/project-$n\"}"
  eventually title_is "Perivo — $n sessions" ||
    fail "the icon's title is \"$(xdotool getwindowname "$icon")\", want \"Perivo — $n sessions\""
done

# Whether a window of the program of the type $1 (POPUP_MENU, TOOLTIP) is shown.
shown_of_type() {
  local w
  for w in $(xdotool search --pid "$pid" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_$1\$" || continue
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
menu_open() { shown_of_type POPUP_MENU; }
menu_closed() { ! menu_open; }
panel_shown() { find_window '^Perivo$' "$pid" >/dev/null; }
panel_hidden() { ! panel_shown; }

# A left and then a right click on the icon open the menu; its first item,
# "Show / hide panel", chosen with the keyboard, hides the panel and then
# shows it again.
eventually panel_shown || fail "the panel is not shown"
for button in 1 3; do
  icon_geometry
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click "$button"
  eventually menu_open || fail "button $button on the icon opened no menu"
  xdotool key Down Return
  eventually menu_closed || fail "the menu stayed open"
  if [ "$button" = 1 ]; then
    eventually panel_hidden || fail "\"Show / hide panel\" from the tray did not hide the panel"
  else
    eventually panel_shown || fail "\"Show / hide panel\" from the tray did not show the panel"
  fi
done

# Resting on the icon shows its tooltip.
xdotool mousemove $((ix + iw / 2 + 1)) $((iy + ih / 2))
eventually shown_of_type TOOLTIP || fail "no tooltip over the icon"

# Everything above printed nothing.
kill -0 "$pid" || fail "the program ended"
[ ! -s "$HOME/perivo.log" ] || fail "the program wrote to its output"
echo "xembed tray ok"
