#!/usr/bin/env bash
# Installs what running Perivo needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
bash scripts/build-page.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERIVO_TESTS=OFF -DPERIVO_BENCH=OFF >/dev/null
cmake --build build --target perivo -j "$(nproc)"

cat <<'TEXT'

Perivo is running: a slim strip at the right edge of the screen, at mid
height (or where you last docked it). Rest the pointer on it to open it.
To quit, choose "Quit" in its status-bar menu, or press Ctrl-C here.

TEXT
exec ./build/perivo "$@"
