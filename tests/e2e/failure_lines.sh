#!/usr/bin/env bash
# The real program tells failures a user can act on with one line on its
# standard error, without the debug log: the hook port held by another
# listener, and notifications with no notification service on the bus (the
# private bus of this test has none), told once however many fail and without
# the text they carried.
set -euo pipefail
perivo=$1
source "$(dirname "$0")/panel_lib.sh"
fail() { echo "FAIL: $*"; cat "$HOME/perivo.log"; exit 1; }
log_has() { grep -qxF "$1" "$HOME/perivo.log"; }

# Another program on the port: Perivo still comes up, and says why its hooks
# get nowhere.
python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 47321))
s.listen(1)
print("listening", flush=True)
time.sleep(600)
' >"$HOME/holder.log" 2>&1 &
holder=$!
holding() { grep -q listening "$HOME/holder.log"; }
eventually holding || { cat "$HOME/holder.log"; echo "FAIL: the python listener did not bind"; exit 1; }
start_perivo "$perivo"
bind_line="perivo: can't listen on 127.0.0.1:47321: Address already in use — is another Perivo running?"
told_bind() { log_has "$bind_line"; }
eventually told_bind || fail "no line on standard error says the port is taken"
end_processes "$pid" "$holder"

# The port free, two sessions that need their user: two notifications fail,
# one line says so. The session bus of run_under_xvfb.sh starts whatever
# notification service the machine has installed (dunst, notification-daemon)
# when it is asked for, so this part runs on a bus that starts none.
cat >"$HOME/bare-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$HOME</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
bus_info=$(dbus-daemon --config-file="$HOME/bare-bus.conf" --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$bus_info" | sed -n 1p)
bus_pid=$(printf '%s\n' "$bus_info" | sed -n 2p)
export PV_DEBUG_LOG="$HOME/debug.jsonl"
start_perivo "$perivo"
trap 'end_processes $pid $bus_pid; rm -f "$shot"' EXIT
eventually listener_up || fail "the hook listener does not answer"
for n in 1 2; do
  post "{\"session_id\":\"fl-$n\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"task $n\",\"cwd\":\"/tmp/project-$n\"}"
  post "{\"session_id\":\"fl-$n\",\"hook_event_name\":\"Notification\",\"message\":\"private question $n\",\"cwd\":\"/tmp/project-$n\"}"
done
# The debug log keeps every failure, printed or left out.
both_failed() { [ "$(grep -c '"kind":"notification"' "$PV_DEBUG_LOG" 2>/dev/null)" = 2 ]; }
eventually both_failed || fail "the two notifications were not both tried"
lines=$(grep -c '^perivo: ' "$HOME/perivo.log" || true)
[ "$lines" = 1 ] || fail "$lines lines on standard error, want 1"
grep -qE '^perivo: can.t show a notification: .+ — is a notification service running\?$' "$HOME/perivo.log" ||
  fail "the line does not say a notification could not be shown"
! grep -q 'private question' "$HOME/perivo.log" || fail "the notification's text reached standard error"
echo "failure lines ok"
