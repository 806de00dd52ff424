#!/usr/bin/env bash
# The real program under a real window manager (run it through
# tests/gtk/run_under_xvfb.sh, GDK_SCALE 1 or 2), without a compositing
# manager ($3 = none), with xcompmgr or with picom drawing with XRender: the
# pointer opens and folds the panel ten times at the right edge and five
# times at the left, while the screen around the panel is taken every 20 ms,
# each picture in one moment (the X server grabbed). Every picture must be
# the settled folded panel or the settled open panel, to the pixel: no
# open-sized window showing the rail or nothing, no rail-sized slice of the
# open panel, no frame of one size around content of the other. The
# pictures are judged, not the times, so a slow machine only takes longer.
# A normal run prints nothing on the terminal.
#
# Usage: panel_open_fold_pixels.sh PERIVO SCREEN-SAMPLER none|xcompmgr|picom
# (the sampler is build/tests/gtk/perivo_screen_sampler)
set -euo pipefail
perivo=$1
sampler=$2
mode=$3
case "$mode" in none | xcompmgr | picom) ;; *) echo "usage: $0 PERIVO SCREEN-SAMPLER none|xcompmgr|picom" >&2; exit 2 ;; esac
source "$(dirname "$0")/panel_lib.sh"

work=$(mktemp -d)
wm_pid="" compositor_pid="" sampler_pid="" pid="" wrong="" all_keep=""
cleanup() {
  end_processes ${sampler_pid:-} ${pid:-} ${compositor_pid:-} ${wm_pid:-}
  rm -rf "$work" "${shot:-}"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($mode, scale ${GDK_SCALE:-1}): $*"
  cat "$HOME/perivo.log" 2>/dev/null || true
  # PERIVO_KEEP_PICTURES=FOLDER keeps the pictures that were wrong and the
  # settled ones, to look at.
  if [ -d "${PERIVO_KEEP_PICTURES:-}" ]; then
    local p
    for p in ${keep:-} "$work"/*.ppm; do
      [ -f "$p" ] && convert "$p" "$PERIVO_KEEP_PICTURES/$(basename "$p" .ppm).png" 2>/dev/null || true
    done
  fi
  exit 1
}

scale=${GDK_SCALE:-1}
folded=$((58 * scale))
open=$((372 * scale))
top=$((32 * scale))

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
eventually eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  { echo "FAIL: openbox did not start"; cat "$work/openbox.log"; exit 1; }
case "$mode" in
  xcompmgr) xcompmgr >"$work/compositor.log" 2>&1 & compositor_pid=$! ;;
  # No configuration file of the user's: its defaults (no shadows, fading
  # or blur), drawn with XRender as on a machine without a GPU.
  picom) picom --config /dev/null --backend xrender >"$work/compositor.log" 2>&1 & compositor_pid=$! ;;
esac

# At the top (vpos 0) the folded and the open window start at the same
# height, so the pointer can rest in the transparent margin above the panel
# in both: inside the window, over nothing that reacts to it (no hover
# style, no tooltip), and the pictures of each state stay the same.
mkdir -p "$HOME/.perivo"
printf '{"onboarded":true,"vpos":0}\n' >"$HOME/.perivo/desk-config.json"
start_perivo "$perivo"
trap cleanup EXIT
root_w=$(xwininfo -root | sed -n 's/^ *Width: *//p')
root_h=$(xwininfo -root | sed -n 's/^ *Height: *//p')
wait_for "[ \"\$w\" = $folded ] && [ \"\$x\" = $((root_w - folded)) ] && [ \"\$y\" = $top ]" \
  "the panel does not start folded at the top of the right edge"
panel_drawn 0.01 || fail "the page did not draw in the panel"

# The pictures cover the open panel's width at the docked edge, from the
# screen's top down to well below anything the panel shows.
area_h=$((root_h < 600 * scale ? root_h : 600 * scale))
area_x() { if [ "$1" = right ]; then echo $((root_w - open)); else echo 0; fi; }

# Whether the program holds the screen around the panel (a copy of it up,
# while the page draws at a new size).
held() {
  local id
  id=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Perivo: the screen held.*/\1/p' | head -n1)
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
}

# Waits until the screen around the panel holds still for a second with the
# window $2 wide, and keeps that picture as $1.
settled_picture() {
  local name=$1 width=$2 side=$3
  still() {
    panel_geometry && [ "$w" = "$width" ] && ! held || return 1
    "$sampler" "$(area_x "$side")" 0 "$open" "$area_h" once "$work/a.ppm" || return 1
    sleep 1
    "$sampler" "$(area_x "$side")" 0 "$open" "$area_h" once "$work/b.ppm" || return 1
    panel_geometry && [ "$w" = "$width" ] && cmp -s "$work/a.ppm" "$work/b.ppm"
  }
  eventually still || fail "the $name panel did not hold still (window ${w}x${h})"
  mv "$work/b.ppm" "$work/$name.ppm"
}

# One cycle: the pointer into the top margin of the folded window until it
# opens, then away until it folds.
cycle() {
  local inside_x=$1 pointer_y=$((top + 3 * scale))
  entered() {
    panel_geometry || return 1
    [ "$w" = "$open" ] && return 0
    xdotool mousemove "$inside_x" "$pointer_y"
    return 1
  }
  PERIVO_WAIT=30 eventually entered || fail "the panel did not open under the pointer (window ${w}x${h} at $x)"
  # The screen, not the window, says when it is open: then the pointer leaves.
  eventually shows open "$side" || fail "the open panel never showed as it settled before"
  xdotool mousemove $((root_w / 2)) $((root_h - 5))
  wait_for "[ \"\$w\" = $folded ]" "the panel did not fold when the pointer left"
  eventually shows folded "$side" || fail "the folded panel never showed as it settled before"
}

# Every picture taken is the folded or the open one.
judge() {
  local p bad=0 count=0
  keep=""
  for p in "$work/samples"/*.ppm; do
    mv "$p" "${p%.ppm}-$side.ppm"
    p=${p%.ppm}-$side.ppm
    count=$((count + 1))
    cmp -s "$p" "$work/folded.ppm" || cmp -s "$p" "$work/open.ppm" && continue
    bad=$((bad + 1))
    # Out of the samples folder, which the next edge's run starts afresh.
    mv "$p" "$work/wrong-$(basename "$p")"
    keep="$keep $work/wrong-$(basename "$p")"
  done
  [ "$count" -ge 2 ] || fail "at the $side edge only $count distinct pictures were taken"
  [ "$bad" = 0 ] || wrong="${wrong}at the $side edge $bad of $count distinct pictures were neither the folded nor the open panel:$(basename -a $keep | tr '\n' ' '); "
  all_keep="${all_keep:-} $keep"
}

run_side() {
  side=$1
  local inside_x=$2 cycles=$3
  # The settled pictures: folded now, open after one opening, which is
  # sampled and judged like every other.
  settled_picture folded "$folded" "$side"
  rm -rf "$work/samples"
  mkdir "$work/samples"
  "$sampler" "$(area_x "$side")" 0 "$open" "$area_h" 20 "$work/samples" &
  sampler_pid=$!
  xdotool mousemove "$inside_x" $((top + 3 * scale))
  wait_for "[ \"\$w\" = $open ]" "the panel did not open under the pointer"
  settled_picture open "$open" "$side"
  xdotool mousemove $((root_w / 2)) $((root_h - 5))
  wait_for "[ \"\$w\" = $folded ]" "the panel did not fold when the pointer left"
  eventually shows folded "$side" || fail "the folded panel never showed as it settled before"
  for _ in $(seq 2 "$cycles"); do cycle "$inside_x"; done
  end_processes "$sampler_pid"
  sampler_pid=""
  judge
}

# Whether the screen around the panel at the $2 edge is the picture $1 now.
shows() { "$sampler" "$(area_x "$2")" 0 "$open" "$area_h" once "$work/now.ppm" && cmp -s "$work/now.ppm" "$work/$1.ppm"; }

# The page marks each frame after it says it drew at a new size in its
# window's top-left pixel (red at 1 or 2 of 255: what native code waits for
# under a compositing manager); which of the two a settled panel shows
# depends on how many sizes came before, so those pixels are not judged.
export PERIVO_SAMPLER_MASK="0,$top,$scale,$scale;$((open - folded)),$top,$scale,$scale"
run_side right $((root_w - folded / 2)) 10

find_menu
click_menu "Dock to left edge"
wait_for "[ \"\$x\" = 0 ] && [ \"\$w\" = $folded ]" "the panel did not move to the left edge"
export PERIVO_SAMPLER_MASK="0,$top,$scale,$scale"
run_side left $((folded / 2)) 5

keep=${all_keep:-}
[ -z "${wrong:-}" ] || fail "$wrong"
[ ! -s "$HOME/perivo.log" ] || fail "the program wrote to its terminal"
echo "panel open and fold pictures ok ($mode, scale $scale)"
