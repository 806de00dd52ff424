#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: once as
# built for release, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the tests that need no display once more under ThreadSanitizer, and
# each fuzz target briefly (built with clang).
# The test runs that listen on the hook port 127.0.0.1:47321 run through
# scripts/private-net.sh: in a network namespace of their own where the
# system allows one, so a Perivo the user has running neither collides with
# them nor receives their events.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/install-deps.sh test
# Where no namespace can be made and the port is taken, this says so now
# rather than after the builds.
bash scripts/private-net.sh true

echo "== page: build and test"
bash scripts/build-page.sh
npm test
# The built page in headless Chromium (Debian's /usr/bin/chromium).
npm run test:browser

echo "== includes go down the layers only"
bash tools/layer_check.sh

echo "== build and test (RelWithDebInfo)"
# The tests and benchmarks named on: run.sh configures build/ without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERIVO_WERROR=ON -DPERIVO_TESTS=ON -DPERIVO_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
bash scripts/private-net.sh ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPERIVO_SANITIZE=ON -DPERIVO_BENCH=OFF -DPERIVO_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash scripts/private-net.sh ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== build and test the tests without a display (ThreadSanitizer)"
# Only the test programs and the harness they start: the GTK shell and the
# program under Xvfb stay out (the toolkit's own threads are not ours to check).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERIVO_TSAN=ON -DPERIVO_BENCH=OFF -DPERIVO_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target perivo_tests perivo_startup_tests perivo-harness
# Reports go to files, so one from the harness (a child of a test) counts too.
rm -rf build-tsan/tsan-reports && mkdir -p build-tsan/tsan-reports
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp log_path=$PWD/build-tsan/tsan-reports/report" \
  bash scripts/private-net.sh ctest --test-dir build-tsan -L no_display --output-on-failure -j "$jobs"
if compgen -G "build-tsan/tsan-reports/report*" >/dev/null; then
  cat build-tsan/tsan-reports/report*
  echo "ThreadSanitizer reported the above" >&2
  exit 1
fi

echo "== fuzz targets: stored inputs, then a few seconds each (clang, libFuzzer)"
bash tests/fuzz/run.sh 5
