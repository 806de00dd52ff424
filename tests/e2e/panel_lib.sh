# Sourced by the end-to-end scripts that run the real program on a private X
# server: starting it, finding its panel window, and seeing that the page drew.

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
  trap 'kill $pid 2>/dev/null || true; rm -f "$shot"' EXIT
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --onlyvisible --name '^Perivo$' 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "perivo exited early:"; cat "$HOME/perivo.log"; exit 1; }
    sleep 0.2
  done
  echo "no panel window appeared"
  cat "$HOME/perivo.log"
  exit 1
}

# Succeeds once the panel window's pixels are not one flat colour, that is
# their standard deviation exceeds $1, within ten seconds.
panel_drawn() {
  local x y w h deviation=0
  for _ in $(seq 1 50); do
    read -r x y w h <<<"$(xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}')"
    import -window root -crop "${w}x${h}+${x}+${y}" "$shot"
    deviation=$(convert "$shot" -format '%[fx:standard_deviation]' info:)
    awk -v d="$deviation" -v least="$1" 'BEGIN { exit !(d > least) }' && return 0
    sleep 0.2
  done
  echo "standard deviation of the panel's pixels: $deviation"
  return 1
}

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
  layout=$(bus_call "$menu_dest" --object-path "$menu_path" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
  id=$(grep -oP "\(\K[0-9]+(?=, \{[^{}]*'label': <'\Q$1\E'>)" <<<"$layout" | head -n 1 || true)
  [ -n "$id" ] || fail "no menu item labelled '$1' in $layout"
  bus_call "$menu_dest" --object-path "$menu_path" --method com.canonical.dbusmenu.Event "$id" clicked '<int32 0>' 0 >/dev/null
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
