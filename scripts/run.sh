#!/usr/bin/env bash
# Installs the dependencies, builds Perivo and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build-page.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERIVO_TESTS=OFF -DPERIVO_BENCH=OFF >/dev/null
cmake --build build --target perivo -j "$(nproc)"
exec ./build/perivo "$@"
