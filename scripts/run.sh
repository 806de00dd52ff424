#!/usr/bin/env bash
# Installs what running Perivo needs, builds it and starts it. Each step is
# skipped when it has nothing to do, so a start with nothing changed takes
# about a second.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
bash scripts/build-page.sh

building="Building Perivo …"
if [ ! -x build/perivo ]; then
  building="Building Perivo (the first build takes a few minutes) …"
fi

# A folder configured before (by this script or by the test command) keeps
# its settings: configuring again with other options would rebuild it all.
# The build itself configures again when a CMakeLists.txt has changed.
if [ ! -f build/CMakeCache.txt ] || { [ ! -f build/Makefile ] && [ ! -f build/build.ninja ]; }; then
  echo "$building"
  building=""
  if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build >/dev/null
  else
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERIVO_TESTS=OFF -DPERIVO_BENCH=OFF >/dev/null
  fi
fi

# The native build is skipped when this script built the program after the
# last change to any file of the checkout (the page's output included), to
# the build's configuration and to the installed packages: even a build with
# nothing to do costs seconds.
stamp=build/.perivo-run-built
changed() {
  [ -f "$stamp" ] && [ -x build/perivo ] || return 0
  local newer
  newer=$(find . /var/lib/dpkg/status \( -path ./.git -o -path './build*' -o -path ./node_modules \) -prune \
    -o -newer "$stamp" -print -quit) || return 0
  [ -n "$newer" ] || [ build/CMakeCache.txt -nt "$stamp" ]
}
if changed; then
  [ -z "$building" ] || echo "$building"
  # The stamp takes the time the build started: a file saved while it runs
  # is newer, so the next start builds again.
  started=$(mktemp build/.perivo-run-started.XXXXXX)
  trap 'rm -f "$started"' EXIT
  cmake --build build --target perivo -j "$(nproc)"
  mv -f "$started" "$stamp"
  trap - EXIT
fi

cat <<'TEXT'

Perivo is running: a slim strip at the right edge of the screen, at mid
height (or where you last docked it). Rest the pointer on it to open it.
To quit, choose "Quit" in its status-bar menu, or press Ctrl-C here.

TEXT
exec ./build/perivo "$@"
