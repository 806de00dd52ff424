#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs them: first every
# stored input of tests/fuzz/corpus/<target>/ once (regression inputs), then
# libFuzzer for SECONDS per target from that corpus.
#   bash tests/fuzz/run.sh [SECONDS] [TARGET...]
# TARGET is a folder name under tests/fuzz/corpus (hook_event, http_hook, ...);
# all of them by default. New inputs found go to build-fuzz/corpus/<target>/,
# crashes to build-fuzz/artifacts/: a crash's input belongs in the stored
# corpus once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERIVO_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# The listeners' targets serve on loopback: in a network namespace of their
# own when one can be made, so no port of this machine is touched.
in_private_net() {
  if unshare -rn true 2>/dev/null; then
    unshare -rn sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "$@"
  elif unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "$@"
  else
    "$@"
  fi
}

mkdir -p build-fuzz/artifacts build-fuzz/logs
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Runs one step with its output in a log; on failure the log's end is shown.
step() {
  local log=$1
  shift
  if ! in_private_net "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED: $* (log: $log)"
    return 1
  fi
}
for t in "${targets[@]}"; do
  bin=build-fuzz/tests/fuzz/fuzz_$t
  stored=tests/fuzz/corpus/$t
  found=build-fuzz/corpus/$t
  mkdir -p "$found"
  step "build-fuzz/logs/$t-stored.log" "$bin" -timeout=25 "$stored"/*
  echo "== fuzz $t: $(ls "$stored" | wc -l) stored inputs pass"
  step "build-fuzz/logs/$t.log" "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -print_final_stats=1 -dict=tests/fuzz/dictionary.txt -artifact_prefix="build-fuzz/artifacts/$t-" "$found" "$stored"
  echo "== fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/logs/$t.log" | cut -d' ' -f2) runs in ${seconds} s, no failure"
done
