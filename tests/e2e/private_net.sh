#!/usr/bin/env bash
# scripts/private-net.sh beside a listener already on the hook port, as the
# user's own Perivo would be. Where no network namespace can be made (unshare
# refused), it stops before the command with its one line; where one can, the
# command runs and binds the port in a loopback of its own; with the port
# free and no namespace, the command runs here. Exit statuses come through.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
wrapper=$root/scripts/private-net.sh
line="127.0.0.1:47321 is in use (is Perivo running?): quit Perivo, then run the tests again."

tmp=$(mktemp -d)
listener=""
cleanup() {
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

node -e 'require("net").createServer().listen(47321, "127.0.0.1", () => console.log("listening"))' \
  >"$tmp/listener.out" &
listener=$!
for _ in $(seq 600); do
  grep -q listening "$tmp/listener.out" && break
  kill -0 "$listener" 2>/dev/null || fail "the listener could not take 127.0.0.1:47321"
  sleep 0.1
done
grep -q listening "$tmp/listener.out" || fail "the listener did not start"

# A system that refuses namespaces, as a container without the right does.
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$tmp/bin/unshare"
chmod +x "$tmp/bin/unshare"

status=0
PATH="$tmp/bin:$PATH" bash "$wrapper" touch "$tmp/ran" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "no namespace and the port taken: status $status, not 1"
[ ! -e "$tmp/ran" ] || fail "no namespace and the port taken: the command ran"
[ "$(cat "$tmp/err")" = "$line" ] || fail "no namespace and the port taken: said '$(cat "$tmp/err")'"
echo "no namespace, port taken: stopped with the line"

if unshare -n true 2>/dev/null || unshare -rn true 2>/dev/null; then
  status=0
  bash "$wrapper" node -e '
    const server = require("net").createServer();
    server.on("error", (e) => { console.error(e.message); process.exit(1); });
    server.listen(47321, "127.0.0.1", () => server.close(() => process.exit(3)));' || status=$?
  [ "$status" -eq 3 ] || fail "in a namespace: status $status, not the command's 3 after binding the port"
  echo "namespace: the command bound 127.0.0.1:47321 beside the listener"
else
  echo "no network namespace can be made here: the namespace case is not tried"
fi

kill "$listener"
wait "$listener" 2>/dev/null || true
listener=""
status=0
PATH="$tmp/bin:$PATH" bash "$wrapper" sh -c "touch '$tmp/ran'; exit 4" || status=$?
[ "$status" -eq 4 ] || fail "no namespace and the port free: status $status, not the command's 4"
[ -e "$tmp/ran" ] || fail "no namespace and the port free: the command did not run"
echo "no namespace, port free: the command ran here"
