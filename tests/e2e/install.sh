#!/usr/bin/env bash
# `cmake --install BUILD --prefix PREFIX` into fresh prefixes, one with a
# space and shell characters in it: exactly the listed files, each where the
# desktop looks for it, a desktop entry that passes desktop-file-validate and
# whose Exec starts the installed program, and install_manifest.txt naming
# every file so that removing what it lists leaves nothing behind. Then the
# README's install into a fresh home, a start of the installed program with
# the desktop's own XDG folders, the flow window opened and "Quit" from the
# status-bar menu: nothing is left under ~/.cache or ~/.local/share but the
# installed files, and after the README's uninstall nothing of Perivo's at all.
# Run it through tests/gtk/run_under_xvfb.sh.
#   install.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1
build=$2
source "$(dirname "$0")/panel_lib.sh"

fail() {
  echo "FAIL: $*"
  exit 1
}

command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (Debian: desktop-file-utils)"
[ -n "${DISPLAY:-}" ] || fail "no display: run it through tests/gtk/run_under_xvfb.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/perivo-install-XXXXXX")
manifest="$build/install_manifest.txt"
# The user's own install may have written the manifest: it is put back.
had_manifest=0
if [ -f "$manifest" ]; then
  cp -p "$manifest" "$tmp/saved_manifest" && had_manifest=1
fi
cleanup() {
  if [ "$had_manifest" = 1 ]; then
    cp -p "$tmp/saved_manifest" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

expected_files=(
  bin/perivo
  share/applications/dev.perivo.app.desktop
  share/icons/hicolor/32x32/apps/dev.perivo.app.png
  share/icons/hicolor/128x128/apps/dev.perivo.app.png
  share/icons/hicolor/256x256/apps/dev.perivo.app.png
  share/icons/hicolor/scalable/status/perivo-tray-symbolic.svg
)

# The width and height a PNG file's header gives, as "WxH".
png_size() {
  local words
  words=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$words"
  echo "$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))x$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))"
}

# The program an entry's Exec starts: the value's string escapes undone
# (\\ \s \t \n \r), then the one quoted argument's (\" \` \$ \\).
exec_program() {
  local line value out="" i c
  line=$(grep -m1 '^Exec=' "$1") || return 1
  value=${line#Exec=}
  for ((i = 0; i < ${#value}; i++)); do
    c=${value:i:1}
    if [ "$c" = '\' ]; then
      i=$((i + 1))
      case ${value:i:1} in
        s) c=' ' ;; t) c=$'\t' ;; n) c=$'\n' ;; r) c=$'\r' ;; *) c=${value:i:1} ;;
      esac
    fi
    out+=$c
  done
  [ "${out:0:1}" = '"' ] && [ "${out: -1}" = '"' ] || return 1
  value=${out:1:${#out}-2}
  out=""
  for ((i = 0; i < ${#value}; i++)); do
    c=${value:i:1}
    if [ "$c" = '\' ]; then
      i=$((i + 1))
      c=${value:i:1}
    fi
    out+=$c
  done
  printf '%s' "$out"
}

check_prefix() {
  local prefix=$1 f entry program status err
  "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "cmake --install into '$prefix' failed"; }

  diff <(printf '%s\n' "${expected_files[@]}" | sort) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
    fail "installed files differ from the list (< expected, > installed) in '$prefix'"
  diff <(printf "$prefix/%s\n" "${expected_files[@]}" | sort) <(sort "$manifest") ||
    fail "install_manifest.txt does not list exactly the installed files"
  [ -x "$prefix/bin/perivo" ] || fail "bin/perivo is not executable"
  # Stripped: no symbol table and no debugging sections.
  sections=$(readelf -S --wide "$prefix/bin/perivo") || fail "readelf could not read bin/perivo"
  ! grep -qE ' \.(symtab|debug_[a-z_]+) ' <<<"$sections" || fail "bin/perivo is not stripped: $(grep -oE ' \.(symtab|debug_[a-z_]+) ' <<<"$sections" | tr -d '\n')"

  for size in 32 128 256; do
    f="$prefix/share/icons/hicolor/${size}x${size}/apps/dev.perivo.app.png"
    [ "$(png_size "$f")" = "${size}x${size}" ] || fail "$f is $(png_size "$f"), want ${size}x${size}"
  done
  grep -q '<svg ' "$prefix/share/icons/hicolor/scalable/status/perivo-tray-symbolic.svg" ||
    fail "the status icon is not an SVG"

  entry="$prefix/share/applications/dev.perivo.app.desktop"
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
  for line in 'Name=Perivo' 'Icon=dev.perivo.app' 'StartupWMClass=perivo' 'Terminal=false' 'Type=Application'; do
    grep -qx "$line" "$entry" || fail "the desktop entry lacks $line"
  done
  program=$(exec_program "$entry") || fail "no quoted program in Exec: $(grep '^Exec=' "$entry")"
  [ "$program" = "$prefix/bin/perivo" ] || fail "Exec starts '$program', want '$prefix/bin/perivo'"

  # It runs from there: without a display it stops at once with its reason
  # (status 101), before it listens on any port.
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" "$program" 2>&1 >/dev/null)
  status=$?
  [ "$status" = 101 ] && [ -n "$err" ] || fail "the installed program exited with $status, want 101; it said: $err"
}

mkdir -p "$tmp/home"

# The command the README gives, and its uninstall.
plain="$tmp/prefix"
check_prefix "$plain"
(cd "$build" && xargs rm -f <install_manifest.txt) || fail "removing the listed files failed"
[ -z "$(find "$plain" -type f)" ] || fail "files left after removing the listed ones: $(find "$plain" -type f)"

# Spaces and shell characters in the prefix: the entry still names the program.
odd="$tmp/with space/\$HOME \"q\" \`x\` it's"
check_prefix "$odd"
xargs -d '\n' rm -f <"$manifest" || fail "removing the listed files failed"
[ -z "$(find "$odd" -type f)" ] || fail "files left after removing the listed ones: $(find "$odd" -type f)"

# A prefix the entry cannot name stops the install before any file is written.
bad="$tmp/100%"
if "$cmake" --install "$build" --prefix "$bad" >"$tmp/install.log" 2>&1; then
  fail "installing into '$bad' succeeded"
fi
grep -q 'cannot name a program' "$tmp/install.log" || { cat "$tmp/install.log"; fail "no reason given for '$bad'"; }
[ ! -e "$bad" ] || fail "files were written into '$bad': $(find "$bad" -type f)"

# The README's own command into a fresh home, and a start and Quit there.
# HOME is the user's; the XDG folders are the desktop's defaults under it.
user=$tmp/user
mkdir "$user"
"$cmake" --install "$build" --prefix "$user/.local" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install into '$user/.local' failed"; }
home_listing() { (cd "$user" && find . -mindepth 1 ! -path './.perivo' ! -path './.perivo/*' | sort); }
home_listing >"$tmp/installed"

export LANGUAGE=en
# xdotool matches the flow window's title, "—" included, as text of the locale.
export LC_ALL=C.UTF-8
log=$tmp/perivo.log
(
  export HOME=$user
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
  exec "$user/.local/bin/perivo"
) >"$log" 2>&1 &
pid=$!
perivo_pid=$pid
trap 'end_processes $pid; cleanup' EXIT
fail() {
  echo "FAIL: $*"
  [ ! -s "$log" ] || { echo "the program said:"; cat "$log"; }
  exit 1
}
panel_found() { wid=$(find_window '^Perivo$' "$pid"); }
eventually panel_found || fail "no panel window"
shot=$tmp/shot.png
panel_drawn 0.01 || fail "the page did not draw in the panel"
find_menu
click_menu "Flow view"
wait_for_flow_window
flow_drawn() {
  import -window "$flow" "$shot" 2>/dev/null &&
    convert "$shot" -format '%[fx:standard_deviation > 0.01]' info: 2>/dev/null | grep -qx 1
}
eventually flow_drawn || fail "the page did not draw in the flow window"

# WebKit's helpers may go on writing for a moment after the program ended.
helpers=$(descendants "$pid")
# The program may be gone before it answers the click: its end is the answer.
(click_menu "Quit") >"$tmp/quit.log" 2>&1 || true
perivo_pid=""
ended() { ! kill -0 "$pid" 2>/dev/null; }
eventually ended || { cat "$tmp/quit.log"; fail "the program did not end on Quit"; }
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "Quit ended the program with status $status"
helpers_gone() {
  local p
  for p in $helpers; do ! kill -0 "$p" 2>/dev/null || return 1; done
}
eventually helpers_gone || fail "WebKit's helper processes outlived the program"
left=$(home_listing | grep -vxF -f "$tmp/installed")
[ -z "$left" ] || fail "a start and Quit left these in the home folder beside ~/.perivo: $left"
[ -f "$user/.perivo/desk/hook.sh" ] || fail "the program did not run in '$user' (no ~/.perivo/desk/hook.sh)"

# The README's uninstall for the prefix ~/.local, by the names it gives
# (the manifest's way is checked above), then Perivo's own folder.
(
  HOME=$user
  rm -f ~/.local/bin/perivo ~/.local/share/applications/dev.perivo.app.desktop ~/.local/share/icons/hicolor/*/apps/dev.perivo.app.png ~/.local/share/icons/hicolor/scalable/status/perivo-tray-symbolic.svg &&
    rm -rf ~/.perivo
) || fail "the README's uninstall commands failed"
left=$(cd "$user" && find . -type f -o -type l)
[ -z "$left" ] || fail "files left after the uninstall: $left"

echo "install ok"
