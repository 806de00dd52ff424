#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: once as
# built for release, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target briefly (built with clang).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/install-deps.sh test

echo "== page: build and test"
bash scripts/build-page.sh
npm test
# The built page in headless Chromium (Debian's /usr/bin/chromium).
npm run test:browser

echo "== includes go down the layers only"
bash tools/layer_check.sh

echo "== build and test (RelWithDebInfo)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERIVO_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPERIVO_SANITIZE=ON -DPERIVO_BENCH=OFF -DPERIVO_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== fuzz targets: stored inputs, then a few seconds each (clang, libFuzzer)"
bash tests/fuzz/run.sh 5
