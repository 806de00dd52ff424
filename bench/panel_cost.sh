#!/usr/bin/env bash
# What the panel costs the machine: the real program on a private X server
# (Xvfb, so WebKit draws in software), beside a bare WebKitGTK window on a
# blank page, with a scenario posted to the hook listener with curl. For each
# process (the program, its WebKit web and network processes, the bare window
# and its own) it reports the CPU used over a window of time, as per cent of
# one core, and the RSS and PSS at its end; for the load scenarios also the
# time from the pointer entering the folded strip to the panel at its open
# width.
#
#   bench/panel_cost.sh [--seconds N] [--settle N] [--scenario NAME] [--perivo PATH] [--bare PATH] [--threads 1]
#
# --threads 1 also lists, for the program and its web process, each thread's
# CPU and wake-ups (context switches) a second over the window: where the
# time goes.
#
# The hook listener's port is fixed: where other runs may hold it, run the
# script in a private network namespace:
#
#   unshare -rn sh -c 'ip link set lo up; bench/panel_cost.sh'
#
# Scenarios (all of them by default, each on a fresh program and HOME):
#   idle-folded     10 finished sessions, the panel folded
#   idle-open       the same with the pointer on the panel, which opens
#   idle-pinned     the same, pinned open (the pointer away from the panel)
#   flow-window     the same, folded, with the flow window open (both
#                   windows' pages share the program's web process)
#   flow-subagents  one working session with 6 running subagents, the flow
#                   window open on it, the panel folded
#   working-5       5 sessions in a tool call, folded
#   working-5-open  the same, open
#   working-10      10 sessions in a tool call, folded
#   held-request    a permission request held by the panel (approval on),
#                   asked again whenever its hold runs out
#   load-200        200 sessions, 20 hook events a second over them
#   limits-200      200 sessions filled to their list limits (30 subagents,
#                   50 log lines, 300 tool-call times each), then 20 events
#                   a second over them
#
# Under a compositing manager the views draw with GL (in software on this
# kind of machine): the same scenario with "-xcompmgr" or "-picom" after its
# name runs with that compositor started first, e.g. idle-pinned-xcompmgr.
# "all" runs idle-folded, idle-open, idle-pinned and working-5-open that way
# under xcompmgr too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=60
settle=15
scenario=all
perivo=$root/build/perivo
bare=$root/build/bench/perivo_bench_bare_window
threads=0
base_scenarios="idle-folded idle-open idle-pinned flow-window flow-subagents working-5 working-5-open working-10 held-request load-200 limits-200"
composited_scenarios="idle-folded-xcompmgr idle-open-xcompmgr idle-pinned-xcompmgr working-5-open-xcompmgr"
all_scenarios="$base_scenarios $composited_scenarios"
usage() {
  echo "usage: bench/panel_cost.sh [--seconds N] [--settle N] [--scenario NAME] [--perivo PATH] [--bare PATH] [--threads 1]" >&2
  echo "scenarios: all $all_scenarios (any of the first $(wc -w <<<"$base_scenarios") also with -xcompmgr or -picom)" >&2
  exit 2
}
args=("$@")
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --seconds) seconds=${2:-}; shift 2 ;;
    --settle) settle=${2:-}; shift 2 ;;
    --scenario) scenario=${2:-}; shift 2 ;;
    --perivo) perivo=${2:-}; shift 2 ;;
    --bare) bare=${2:-}; shift 2 ;;
    --threads) threads=${2:-}; shift 2 ;;
    *) usage ;;
  esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] && [[ "$settle" =~ ^[0-9]+$ ]] || usage
[ "$scenario" = all ] && scenario=$all_scenarios
# The scenario without its compositor suffix, and the compositor ("none").
base_of() { sed -E 's/-(xcompmgr|picom)$//' <<<"$1"; }
compositor_of() {
  case "$1" in *-xcompmgr) echo xcompmgr ;; *-picom) echo picom ;; *) echo none ;; esac
}
for s in $scenario; do
  case " $base_scenarios " in *" $(base_of "$s") "*) ;; *) echo "unknown scenario: $s" >&2; usage ;; esac
  c=$(compositor_of "$s")
  [ "$c" = none ] || command -v "$c" >/dev/null || { echo "$c is missing (see bench/README.md)" >&2; exit 2; }
done
for b in "$perivo" "$bare"; do
  [ -x "$b" ] || { echo "$b is not built (cmake --build build, with PERIVO_BENCH on)" >&2; exit 2; }
done
for tool in Xvfb xauth dbus-run-session xdotool xwininfo curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (see bench/README.md)" >&2; exit 2; }
done

# Everything below runs on the private X server with a temporary HOME.
if [ -z "${PERIVO_PANEL_COST_INNER:-}" ]; then
  export PERIVO_PANEL_COST_INNER=1
  exec "$root/tests/gtk/run_under_xvfb.sh" "$0" "${args[@]}"
fi

source "$root/tests/e2e/panel_lib.sh"
export LANGUAGE=en
fail() { echo "FAIL: $*" >&2; [ -f "$HOME/perivo.log" ] && tail -n 20 "$HOME/perivo.log" >&2; exit 1; }
base=$HOME
results=$base/results
: >"$results"
hz=$(getconf CLK_TCK)
# The open panel's width in a fresh HOME.
open_width=372
hook_url=http://127.0.0.1:47321/hook

# Processes this script started, ended by their ids when a scenario is over.
pid="" bare_pid="" feed_pid="" asker_pid="" compositor_pid=""
stop_scenario() {
  local p all=""
  perivo_pid=""
  for p in $asker_pid $feed_pid $pid $bare_pid $compositor_pid; do
    all="$all $p $(descendants "$p")"
  done
  # shellcheck disable=SC2086
  kill $all 2>/dev/null || true
  for p in $all; do
    for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  pid="" bare_pid="" feed_pid="" asker_pid="" compositor_pid=""
  rm -f "${shot:-}"
}
trap stop_scenario EXIT

# Hook events for the small scenarios, as the agents' hook script posts them.
prompt_event() { printf '{"session_id":"%s","hook_event_name":"UserPromptSubmit","prompt":"Refactor the parser and keep the tests green","cwd":"/work/%s"}' "$1" "$1"; }
stop_event() { printf '{"session_id":"%s","hook_event_name":"Stop","cwd":"/work/%s"}' "$1" "$1"; }
tool_event() { printf '{"session_id":"%s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"cargo test --all -- --nocapture"},"cwd":"/work/%s"}' "$1" "$1"; }
subagent_event() { printf '{"session_id":"%s","hook_event_name":"SubagentStart","agent_id":"agent-%s","agent_type":"Explore","cwd":"/work/%s"}' "$1" "$2" "$1"; }

# curl reads many requests from one config file and posts them in order
# from one process. The bodies are written by awk: one process, not a fork
# per event. Its own strings carry the config file's escaped quotes.
events_config() {
  awk -v url="$hook_url" -v mode="$1" -v count="${2:-0}" '
    function entry(body) {
      gsub(/"/, "\\\"", body)
      if (entries++ > 0) print "next"
      printf "url = \"%s\"\nheader = \"Content-Type: application/json\"\ndata-binary = \"%s\"\noutput = \"/dev/null\"\nmax-time = 10\n", url, body
    }
    function prompt(s, text) { entry("{\"session_id\":\"load-" s "\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"" text "\",\"cwd\":\"/work/load-" s "\"}") }
    function tool(s, text) { entry("{\"session_id\":\"load-" s "\",\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"" text "\"},\"cwd\":\"/work/load-" s "\"}") }
    function subagent(s, a) { entry("{\"session_id\":\"load-" s "\",\"hook_event_name\":\"SubagentStart\",\"agent_id\":\"agent-" a "\",\"agent_type\":\"Explore\",\"cwd\":\"/work/load-" s "\"}") }
    function repeat(c, k,   r) { r = ""; while (k-- > 0) r = r c; return r }
    BEGIN {
      if (mode == "feed") {
        # Spread over 200 sessions; each tenth of a session'"'"'s events a prompt.
        for (i = 0; i < count; i++) {
          s = i % 200
          if (int(i / 200) % 10 == 0) prompt(s, "Refactor the parser and keep the tests green " i)
          else tool(s, "cargo test --all -- --nocapture " i)
        }
      } else {
        # To the list limits: a prompt, 30 subagents, 300 tool calls each.
        for (s = 0; s < 200; s++) {
          prompt(s, repeat("p", 200))
          for (a = 0; a < 30; a++) subagent(s, a)
          for (t = 0; t < 300; t++) tool(s, "run step " t " " repeat("x", 60))
        }
      }
    }'
}

# The load: 20 events a second (enough for the window and the hover
# timings), stopped with the scenario.
start_feed() {
  events_config feed $(((seconds + 300) * 20)) >"$base/feed.curl"
  curl -s --rate 20/s -K "$base/feed.curl" &
  feed_pid=$!
}

# Fills 200 sessions to their list limits, as fast as the listener takes them.
fill_to_limits() {
  events_config limits >"$base/fill.curl"
  curl -s -K "$base/fill.curl" || fail "posting to the hook listener"
}

# Keeps one permission request held by the panel through the real hook
# script, asking again as soon as one ends (the hold is 30 s).
start_asker() {
  local hook=$HOME/.perivo/desk/hook.sh
  ready() { [ -f "$hook" ] && [ -S "$HOME/.perivo/desk/permission.sock" ]; }
  eventually ready || fail "no hook script or permission socket"
  local request='{"session_id":"bench-perm","hook_event_name":"PermissionRequest","cwd":"/work/shop-api","tool_name":"Bash","tool_input":{"command":"npm run migrate"}}'
  (while :; do printf '%s' "$request" | /bin/sh "$hook" permission $$ >/dev/null || sleep 1; done) &
  asker_pid=$!
}

# The first web and network process under $2, labelled with the prefix $1.
children_of() {
  local p comm
  for p in $(descendants "$2"); do
    comm=$(cat "/proc/$p/comm" 2>/dev/null || true)
    case "$comm" in
      WebKitWebProces) echo "$1-web $p" ;;
      WebKitNetworkPr) echo "$1-network $p" ;;
    esac
  done
}
# Waits until the program and the bare window each have a web process.
list_processes() {
  local procs=""
  for _ in $(seq 1 100); do
    procs=$(printf 'perivo %s\n' "$pid"; children_of perivo "$pid"; printf 'bare %s\n' "$bare_pid"; children_of bare "$bare_pid")
    grep -q '^perivo-web ' <<<"$procs" && grep -q '^bare-web ' <<<"$procs" && break
    sleep 0.2
  done
  echo "$procs"
}

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
# Per thread of process $1: "tid ticks switches comm" (the name may hold spaces).
thread_ticks() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v t="${t##*/}" -v sw="$(awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$t/status" 2>/dev/null)" '
      { c = $0; sub(/^[^(]*\(/, "", c); sub(/\).*$/, "", c); r = $0; sub(/^.*\) /, "", r); split(r, f, " ")
        gsub(/ /, "_", c); print t, f[12] + f[13], sw, c }' "$t/stat" 2>/dev/null || true
  done
}
kb() { awk -v k="$2:" '$1 == k { print $2 }' "$1" 2>/dev/null; }

# CPU over the window and memory at its end for every process, appended to
# the results as "scenario role pid cpu% rss-MB pss-MB peak-rss-MB".
measure() {
  local name=$1 procs role p t0 t1 start end
  procs=$(list_processes)
  declare -A before
  while read -r role p; do before[$p]=$(ticks "$p" || echo gone); done <<<"$procs"
  if [ "$threads" = 1 ]; then
    while read -r role p; do
      case "$role" in perivo | perivo-web) thread_ticks "$p" >"$base/threads-$p.before" ;; esac
    done <<<"$procs"
  fi
  start=$EPOCHREALTIME
  sleep "$seconds"
  end=$EPOCHREALTIME
  if [ "$threads" = 1 ]; then
    while read -r role p; do
      case "$role" in perivo | perivo-web) ;; *) continue ;; esac
      thread_ticks "$p" | awk -v n="$name" -v r="$role" -v hz="$hz" -v s="$start" -v e="$end" '
        NR == FNR { t0[$1] = $2; w0[$1] = $3; next }
        { d = $2 - (($1 in t0) ? t0[$1] : 0); w = $3 - (($1 in w0) ? w0[$1] : 0)
          if (d > 0 || w > 0) printf "%s thread: %s %s %s %.2f%% %.1f wake-ups/s\n", n, r, $1, $4, 100 * d / hz / (e - s), w / (e - s) }' \
        "$base/threads-$p.before" - >>"$results"
    done <<<"$procs"
  fi
  while read -r role p; do
    t0=${before[$p]}
    t1=$(ticks "$p" || true)
    if [ "$t0" = gone ] || [ -z "$t1" ]; then
      echo "$name $role $p ended - - -" >>"$results"
      echo "the $role process $p ended during the window" >&2
      continue
    fi
    awk -v n="$name" -v r="$role" -v p="$p" -v d=$((t1 - t0)) -v hz="$hz" -v s="$start" -v e="$end" \
      -v rss="$(kb "/proc/$p/smaps_rollup" Rss)" -v pss="$(kb "/proc/$p/smaps_rollup" Pss)" \
      -v hwm="$(kb "/proc/$p/status" VmHWM)" \
      'BEGIN { printf "%s %s %s %.2f %.0f %.0f %.0f\n", n, r, p, 100 * d / hz / (e - s), rss / 1024, pss / 1024, hwm / 1024 }' \
      >>"$results"
  done <<<"$procs"
  # A web process started during the window (one that ended, replaced).
  local now
  now=$(children_of perivo "$pid")
  while read -r role p; do
    [ -n "$p" ] && ! grep -q " $p\$" <<<"$procs" && echo "$name note: new $role process $p during the window" >>"$results"
  done <<<"$now"
  return 0
}

# The panel window's width, or nothing when it cannot be read now.
panel_width() { panel_geometry && echo "$w"; }
folded() { [ "$(panel_width)" = 58 ]; }
is_open() { [ "$(panel_width)" = "$open_width" ]; }
# Seconds from the pointer entering the folded strip to the panel at its open
# width, three times (the pointer leaves and the panel folds in between):
# ">30" for a try that did not open within 30 s, "no-fold" where the panel
# did not fold within 30 s before it (with the width it had).
hover_to_open() {
  local name=$1 times="" t0 t1 until
  for _ in 1 2 3; do
    xdotool mousemove 5 5
    PERIVO_WAIT=30 eventually folded || { times="$times no-fold(w=$(panel_width || true))"; continue; }
    sleep 1
    panel_geometry || { times="$times no-window"; continue; }
    t0=$EPOCHREALTIME
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    t1=""
    until=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$until" ]; do
      if is_open; then
        t1=$EPOCHREALTIME
        break
      fi
      sleep 0.01
    done
    if [ -n "$t1" ]; then
      times="$times $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')"
    else
      times="$times >30"
    fi
  done
  xdotool mousemove 5 5
  echo "$name hover-to-open$times" >>"$results"
  # Opening draws the cards: what the web process holds after the tries.
  local role p
  while read -r role p; do
    [ "$role" = perivo-web ] || continue
    echo "$name note: $role RSS $(($(kb "/proc/$p/status" VmRSS) / 1024)) MB after hover-to-open (peak $(($(kb "/proc/$p/status" VmHWM) / 1024)) MB)" >>"$results"
  done <<<"$(children_of perivo "$pid")"
}

# Opens the panel with the pointer resting on the folded strip.
open_panel() {
  read_panel_geometry || fail "the panel window is gone"
  opened() {
    xdotool mousemove 5 5
    sleep 0.3
    panel_geometry || return 1
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    PERIVO_WAIT=5 eventually is_open
  }
  PERIVO_WAIT=60 eventually opened || fail "the panel did not open on hover"
}

# Starts the compositing manager $1 (none: nothing). The program follows
# the screen when compositing starts, but starting on the drawing it keeps
# measures only that: a second for the compositor to take the screen.
start_compositor() {
  case "$1" in
    none) return 0 ;;
    xcompmgr) xcompmgr >"$HOME/compositor.log" 2>&1 & ;;
    picom) picom --backend xrender >"$HOME/compositor.log" 2>&1 & ;;
  esac
  compositor_pid=$!
  sleep 1
  kill -0 "$compositor_pid" 2>/dev/null || fail "$1 did not start: $(cat "$HOME/compositor.log")"
}

run_scenario() {
  local name=$1 n
  export HOME=$base/$name
  mkdir -p "$HOME/.perivo"
  start_compositor "$(compositor_of "$name")"
  local base_name
  base_name=$(base_of "$name")
  case "$base_name" in
    held-request) printf '{"approve":true,"onboarded":true}\n' >"$HOME/.perivo/desk-config.json" ;;
    idle-pinned) printf '{"pinned":true,"onboarded":true}\n' >"$HOME/.perivo/desk-config.json" ;;
  esac
  echo "== $name: load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  echo "$name load-average $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results"
  xdotool mousemove 5 5
  "$bare" >"$HOME/bare.log" 2>&1 &
  bare_pid=$!
  start_perivo "$perivo"
  trap stop_scenario EXIT
  eventually listener_up || fail "the hook listener does not answer"

  case "$base_name" in
    idle-* | flow-window)
      for n in $(seq 1 10); do post "$(prompt_event "idle-$n")"; post "$(stop_event "idle-$n")"; done ;;
    flow-subagents)
      post "$(prompt_event flow-1)"
      post "$(tool_event flow-1)"
      for n in $(seq 1 6); do post "$(subagent_event flow-1 "$n")"; done ;;
    working-5*)
      for n in $(seq 1 5); do post "$(prompt_event "work-$n")"; post "$(tool_event "work-$n")"; done ;;
    working-10)
      for n in $(seq 1 10); do post "$(prompt_event "work-$n")"; post "$(tool_event "work-$n")"; done ;;
    held-request) start_asker ;;
    load-200) start_feed ;;
    limits-200)
      echo "   filling 200 sessions to their list limits" >&2
      n=$SECONDS
      fill_to_limits
      echo "$name note: 66,200 events to fill the lists posted in $((SECONDS - n)) s" >>"$results"
      start_feed ;;
  esac
  case "$base_name" in
    *-open) open_panel ;;
    idle-pinned) PERIVO_WAIT=30 eventually is_open || fail "the pinned panel did not open" ;;
    flow-window | flow-subagents)
      find_menu
      click_menu "Flow view"
      wait_for_flow_window ;;
  esac
  # Let the page take the sessions in and settle: on a loaded machine the
  # first seconds of a fresh web process are still its start.
  sleep "$settle"
  measure "$name"
  case "$base_name" in load-200 | limits-200) hover_to_open "$name" ;; esac
  stop_scenario
}

for s in $scenario; do run_scenario "$s"; done

# The table: per process, then the whole app and the bare window summed.
echo
echo "CPU over ${seconds} s as per cent of one core; RSS, PSS and peak RSS in MB at the window's end."
echo "\"app\" sums the program and its WebKit processes, \"bare\" the bare window and its own (PSS adds up, RSS does not)."
echo
awk '
  $2 == "load-average" { load[$1] = $3 " " $4 " " $5; next }
  $2 == "hover-to-open" { hover[$1] = $3 " " $4 " " $5; next }
  $2 == "note:" || $2 == "thread:" { $1 = $1 ":"; notes = notes "\n" $0; next }
  {
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
    rows[$1] = rows[$1] sprintf("| %s | %s | %s | %s | %s | %s |\n", $1, $2, $4, $5, $6, $7)
    side = ($2 ~ /^perivo/) ? "app" : "bare"
    if ($4 != "ended") { cpu[$1, side] += $4; pss[$1, side] += $6 }
  }
  END {
    print "| scenario | process | CPU % | RSS | PSS | peak RSS |"
    print "|---|---|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      s = order[i]
      printf "%s", rows[s]
      printf "| %s | **app** | **%.2f** | | **%.0f** | |\n", s, cpu[s, "app"], pss[s, "app"]
      printf "| %s | **bare** | **%.2f** | | **%.0f** | |\n", s, cpu[s, "bare"], pss[s, "bare"]
    }
    print ""
    print "| scenario | load average at start | app PSS / bare PSS | hover-to-open, s (3 tries) |"
    print "|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      s = order[i]
      ratio = pss[s, "bare"] > 0 ? sprintf("%.2f", pss[s, "app"] / pss[s, "bare"]) : "-"
      printf "| %s | %s | %s | %s |\n", s, load[s], ratio, (s in hover) ? hover[s] : ""
    }
    if (notes != "") print notes
  }' "$results"
