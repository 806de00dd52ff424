#!/usr/bin/env bash
# Runs a command whose tests listen on the hook port 127.0.0.1:47321 where
# they cannot meet a Perivo the user has running, nor post into it: in a
# private network namespace with a loopback of its own, when the system
# allows one. Root makes one with `unshare -n`; a user with `unshare -rn`,
# which maps the user onto root there so the loopback can be brought up, and
# then maps root back onto the user's own id in a nested user namespace, so
# the command runs as the user, as it would outside (an xterm run as root
# there fails to hand its terminal to a group the namespace does not know).
# Where no namespace can be made (a container without the right, user
# namespaces switched off), the command runs here, unless the port is taken:
# then it stops with one line, before the command starts.
#   bash scripts/private-net.sh COMMAND [ARG...]
# The exit status is the command's, or 1 when the port is taken.
set -euo pipefail

port=47321

# Tried with the very step the command needs, so a namespace whose loopback
# cannot be brought up counts as none.
lo_up='ip link set lo up'
if [ "$(id -u)" -eq 0 ] && unshare -n sh -c "$lo_up" 2>/dev/null; then
  exec unshare -n sh -c "$lo_up && exec \"\$@\"" sh "$@"
fi
as_user="unshare --map-user=$(id -u) --map-group=$(id -g)"
if unshare -rn sh -c "$lo_up && $as_user true" 2>/dev/null; then
  exec unshare -rn sh -c "$lo_up && exec $as_user \"\$@\"" sh "$@"
fi

# A connection taken means something listens; a refused one, nothing.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "127.0.0.1:$port is in use (is Perivo running?): quit Perivo, then run the tests again." >&2
  exit 1
fi
exec "$@"
