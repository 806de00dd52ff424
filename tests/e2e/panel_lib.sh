# Sourced by the end-to-end scripts that run the real program on a private X
# server: starting it, finding its panel window, reading the window's
# geometry and seeing that the page drew.
#
# A busy machine is the normal case here: every wait has a deadline of a
# minute, and an X query that fails because a window went away between
# listing and asking is asked again, never taken as an answer.

# How long any wait may take, in seconds.
DEADLINE=${PERIVO_E2E_DEADLINE:-60}

# Runs the command until it succeeds, at most $DEADLINE seconds (or
# $PERIVO_WAIT when set for the call), pausing 0.1 s in between; fails when
# time runs out.
# Once the program is started (start_perivo), a wait ends the script as soon
# as the program has ended, with its log: no wait outlives what it waits on.
eventually() {
  local until=$((SECONDS + ${PERIVO_WAIT:-$DEADLINE}))
  while :; do
    "$@" && return 0
    [ "$SECONDS" -lt "$until" ] || return 1
    program_gone && exit 1
    sleep 0.1
  done
}

program_gone() {
  [ -n "${perivo_pid:-}" ] && ! kill -0 "$perivo_pid" 2>/dev/null || return 1
  echo "FAIL: the program ended while the test waited on it; its log:"
  cat "$HOME/perivo.log" 2>/dev/null || true
  return 0
}

# The viewable top-level window titled $1 of the class every Perivo program
# names itself with that process $2 owns. GTK makes more windows with the same
# title and class (the client leader is never mapped), and a window can be
# gone before it is asked about.
find_window() {
  local id
  for id in $(xdotool search --all --pid "$2" --name "$1" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    xprop -id "$id" WM_CLASS 2>/dev/null | grep -q '= "perivo",' || continue
    echo "$id"
    return 0
  done
  return 1
}

# Ends the processes given and waits until they are gone (20 s at most, then
# they are killed): the next test binds the same port and looks for the same
# windows.
end_processes() {
  local p
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null || true
  for p in "$@"; do
    for _ in $(seq 1 200); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$p" 2>/dev/null; then kill -9 "$p" 2>/dev/null || true; fi
  done
}

# Starts the program named by $1 in the background with its output in
# $HOME/perivo.log, stopped when the script exits; sets pid, wid and shot.
# A fresh HOME would open the panel on the setup guide: unless the script
# wrote settings of its own, it starts as after the guide.
start_perivo() {
  if [ ! -e "$HOME/.perivo/desk-config.json" ]; then
    mkdir -p "$HOME/.perivo"
    printf '{"onboarded":true}\n' >"$HOME/.perivo/desk-config.json"
  fi
  shot=$(mktemp --suffix=.png)
  "$1" >"$HOME/perivo.log" 2>&1 &
  pid=$!
  perivo_pid=$pid
  trap 'end_processes $pid; rm -f "$shot"' EXIT
  wid="" x="" y="" w="" h=""
  panel_found() {
    kill -0 "$pid" 2>/dev/null || { echo "perivo exited early:"; cat "$HOME/perivo.log"; exit 1; }
    wid=$(find_window '^Perivo$' "$pid")
  }
  eventually panel_found && return 0
  echo "no panel window appeared within $DEADLINE s"
  cat "$HOME/perivo.log"
  exit 1
}

# Reads the panel window's geometry into x, y, w and h. Should the window it
# knows be gone, it finds the panel again; it fails when there is none now.
panel_geometry() {
  local info got
  if ! info=$(xwininfo -id "$wid" 2>/dev/null) || ! grep -q 'Map State: IsViewable' <<<"$info"; then
    wid=$(find_window '^Perivo$' "$pid") || return 1
    info=$(xwininfo -id "$wid" 2>/dev/null) || return 1
  fi
  got=$(awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /^ *Width:/{w=$2} /^ *Height:/{h=$2}
             END{if (w == "" || h == "") exit 1; print x, y, w, h}' <<<"$info") || return 1
  read -r x y w h <<<"$got"
}

# The same, waiting up to the deadline for a panel to ask.
read_panel_geometry() { eventually panel_geometry; }

# Takes the panel's pixels into $shot; fails when the window or the grab
# failed (the next try finds the window again).
grab_panel() {
  read_panel_geometry || return 1
  import -window root -crop "${w}x${h}+${x}+${y}" "$shot" 2>/dev/null
}

# Succeeds once the panel window's pixels are not one flat colour, that is
# their standard deviation exceeds $1, within the deadline.
panel_drawn() {
  local deviation=0 until=$((SECONDS + DEADLINE))
  while :; do
    if grab_panel; then
      deviation=$(convert "$shot" -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0)
      awk -v d="$deviation" -v least="$1" 'BEGIN { exit !(d > least) }' && return 0
    fi
    [ "$SECONDS" -lt "$until" ] || break
    sleep 0.2
  done
  echo "standard deviation of the panel's pixels: $deviation"
  return 1
}

# The ids of all processes below process $1 (WebKit's helpers run under
# the program, directly or under the sandbox's launcher).
descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do
    echo "$p"
    descendants "$p"
  done
}

# Waits for the hook listener to answer its health check.
listener_up() { [ "$(curl -s -m 2 http://127.0.0.1:47321/health || true)" = ok ]; }

# Posts the hook event $1 to the hook listener (the caller defines fail).
post() {
  curl -s -m 5 -H 'Content-Type: application/json' --data-binary "$1" http://127.0.0.1:47321/hook >/dev/null ||
    fail "posting to the hook listener"
}

# Waits up to five seconds for the hook listener to answer.
wait_for_listener() {
  for _ in $(seq 1 50); do
    [ "$(curl -s -m 2 http://127.0.0.1:47321/health || true)" = ok ] && return 0
    sleep 0.1
  done
}

# The status-bar menu as the desktop's tray host sees it: the program's
# connection on the session bus, its indicator object and the menu under it.
bus_call() { gdbus call --session --dest "$@"; }
# Sets menu_dest and menu_path to the menu of the program started with
# start_perivo, waiting up to ten seconds for it to appear on the bus.
find_menu() {
  local name owner node
  menu_dest=""
  for _ in $(seq 1 50); do
    for name in $(bus_call org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
      owner=$(bus_call org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -o '[0-9]\+' | tail -n 1 || true)
      [ "$owner" = "$pid" ] || continue
      node=$(gdbus introspect --session --dest "$name" --object-path /org/ayatana/NotificationItem 2>/dev/null | sed -n 's/^ *node \([^/ ][^ ]*\) .*/\1/p' | head -n 1)
      [ -n "$node" ] || continue
      menu_dest=$name
      menu_path=/org/ayatana/NotificationItem/$node/Menu
      return 0
    done
    sleep 0.2
  done
  fail "no status-bar menu of the program on the session bus"
}

# Clicks the menu item labelled $1 (find_menu first).
click_menu() {
  local layout id
  layout=$(bus_call "$menu_dest" --object-path "$menu_path" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]') ||
    fail "the status-bar menu at $menu_dest is gone (is the program still running?)"
  id=$(grep -oP "\(\K[0-9]+(?=, \{[^{}]*'label': <'\Q$1\E'>)" <<<"$layout" | head -n 1 || true)
  [ -n "$id" ] || fail "no menu item labelled '$1' in $layout"
  bus_call "$menu_dest" --object-path "$menu_path" --method com.canonical.dbusmenu.Event "$id" clicked '<int32 0>' 0 >/dev/null ||
    fail "clicking '$1' on the status-bar menu at $menu_dest failed"
}

# Sets flow to the flow window (English title) once it is shown, within ten seconds.
wait_for_flow_window() {
  flow=""
  for _ in $(seq 1 100); do
    flow=$(xdotool search --onlyvisible --name '^Perivo — Flow$' 2>/dev/null | head -n 1 || true)
    [ -n "$flow" ] && return 0
    sleep 0.1
  done
  fail "no flow window appeared"
}

# The pid of the WebKitWebProcess under process $1 (directly, or under the
# sandbox's launcher); fails when there is none now.
web_process_of() {
  local p
  for p in $(pgrep -P "$1" || true); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ]; then
      echo "$p"
      return 0
    fi
    web_process_of "$p" && return 0
  done
  return 1
}

# Waits until the test $1 (on w and h) holds for the panel window (the caller
# defines fail; $2 says what went wrong).
wait_for() {
  size_is() { panel_geometry && eval "$1"; }
  eventually size_is "$1" || fail "$2 (window is ${w}x${h})"
}

# Waits for the folded rail with no session, one empty pill in a strip 58
# wide, shorter than the 240 px the window starts with once the page has
# asked for its height, and sets empty_h to its height. The page may ask
# again as it settles: the same height for a second is the rail's.
wait_for_empty_rail() {
  wait_for '[ "$w" = 58 ] && [ "$h" -lt 240 ]' "the folded panel is not a 58 wide rail"
  settled() {
    local before=$h
    sleep 1
    panel_geometry && [ "$h" = "$before" ]
  }
  eventually settled || fail "the folded panel's height does not settle"
  empty_h=$h
}
