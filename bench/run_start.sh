#!/usr/bin/env bash
# Times `bash scripts/run.sh` from its start to the moment it would start the
# program, with nothing changed since the last run: a copy of the script that
# stops where run.sh starts Perivo runs once to bring everything up to date,
# then RUNS times measured.
#   bench/run_start.sh [RUNS] [BUSY]
# BUSY processes spinning on the cores meanwhile (`yes > /dev/null`) stand in
# for a busy machine; 0 by default.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
busy=${2:-0}

# Outside the checkout, so the copy itself changes nothing run.sh looks at.
probe=$(mktemp)
pids=()
cleanup() {
  rm -f "$probe"
  if [ ${#pids[@]} -gt 0 ]; then kill "${pids[@]}" 2>/dev/null || true; fi
}
trap cleanup EXIT
sed -e "s|^cd \"\$(dirname \"\$0\")/..\"\$|cd '$PWD'|" -e 's|^exec ./build/perivo .*|exit 0|' scripts/run.sh >"$probe"
if ! grep -qx 'exit 0' "$probe" || ! grep -qx "cd '$PWD'" "$probe"; then
  echo "run.sh no longer starts with cd \"\$(dirname \"\$0\")/..\" and ends in exec ./build/perivo" >&2
  exit 1
fi

bash "$probe" >/dev/null
for ((i = 0; i < busy; i++)); do
  yes >/dev/null &
  pids+=($!)
done

times=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  bash "$probe" >/dev/null
  end=$(date +%s%N)
  times+=("$(((end - start) / 1000000))")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "run.sh to the program's start, nothing changed, $busy busy processes: ${times[*]} ms (median $(sed -n "$(((runs + 1) / 2))p" <<<"$sorted") ms)"
