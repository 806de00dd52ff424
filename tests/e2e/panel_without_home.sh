#!/usr/bin/env bash
# The real program on a private X server (run it through
# tests/gtk/run_under_xvfb.sh), started from a project folder that holds its
# own Claude Code settings, with a relative HOME and no XDG folders: the panel
# comes up and draws, the hook listener answers, installing the hooks from the
# menu and docking the panel to the other edge (which saves the settings)
# write nothing, and the project folder comes out byte for byte as it went in,
# WebKit's caches included.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"
export LANGUAGE=en

project=$(mktemp -d "${TMPDIR:-/tmp}/perivo-project-XXXXXX")
mkdir -p "$project/.claude"
printf '{"model":"x"}\n' >"$project/.claude/settings.json"
listing() { (cd "$project" && find . -printf '%p %s\n' | sort && cat .claude/settings.json); }
before=$(listing)

shot=$(mktemp --suffix=.png)
log="$HOME/perivo.log"
(
  cd "$project"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
  HOME=proj exec "$perivo"
) >"$log" 2>&1 &
pid=$!
perivo_pid=$pid
trap 'end_processes $pid; rm -rf "$shot" "$project"' EXIT
fail() { echo "FAIL: $*"; cat "$log"; echo "project folder:"; listing; exit 1; }

wid=""
panel_found() { wid=$(find_window '^Perivo$' "$pid"); }
eventually panel_found || fail "no panel window"
panel_drawn 0.01 || fail "the page did not draw in the panel"
eventually listener_up || fail "hook listener not answering"

find_menu
click_menu "Install"
click_menu "Dock to left edge"
at_left() { panel_geometry && [ "$x" = 0 ]; }
eventually at_left || fail "the panel did not move to the left edge (x=$x)"
# The install runs off the main thread; its failure line tells it has run.
install_refused() { grep -q "can't install the Claude Code hooks" "$log"; }
eventually install_refused || fail "the install never told why it failed"

after=$(listing)
[ "$after" = "$before" ] || fail "the project folder changed"
echo "panel without a home ok"
