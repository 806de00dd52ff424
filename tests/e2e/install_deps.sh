#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-get, sudo,
# id and node on a PATH of their own: a user who is not root and has no sudo
# (or one sudo refuses) is told in one line which packages are missing and
# what to run as root, and the script fails; root and a user sudo lets in
# get apt-get; with nothing missing nothing is run and nothing said.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=$root/scripts/install-deps.sh

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every stand-in answers from the environment the case sets.
stub() {
  printf '#!/bin/bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
mkdir "$tmp/base" "$tmp/node" "$tmp/sudo" "$tmp/sudo-refuses"
ln -s "$(command -v env)" "$tmp/base/env"
stub "$tmp/base/id" '[ "$1" = -u ] && echo "$STUB_UID"'
# Lists each package asked about as installed, except those in STUB_MISSING
# (which dpkg lists as not installed, or not at all when it never was).
stub "$tmp/base/dpkg-query" 'for a in "$@"; do
  case $a in -*) continue ;; esac
  case " $STUB_MISSING " in *" $a "*) echo "$a not-installed" ;; *) echo "$a installed" ;; esac
done'
stub "$tmp/base/apt-get" 'echo "apt-get $*" >>"$STUB_LOG"; exit "${STUB_APT_STATUS:-0}"'
stub "$tmp/node/node" 'echo v18.19.0'
stub "$tmp/node/npm" 'exit 0'
stub "$tmp/sudo/sudo" 'echo "sudo" >>"$STUB_LOG"; exec "$@"'
stub "$tmp/sudo-refuses/sudo" 'echo "Sorry, user nobody is not allowed to execute apt-get as root." >&2; exit 1'

line() {
  echo "Perivo needs these packages: $1. As root, run: apt-get update && apt-get install --no-install-recommends $1"
}
update=$'apt-get update -qq\n'
install() { echo "apt-get install -y -qq --no-install-recommends $1"; }
installing="Installing with apt-get: curl"
installing_sudo="Installing with apt-get (sudo may ask for your password): curl"

# name | set | uid | missing | extra PATH folders, apt-get's status | status | apt-get calls (sudo marked) | all it says
cases=(
  "no sudo, a package missing|run|1000|libgtk-3-dev|node|1||$(line libgtk-3-dev)"
  "no sudo, no Node on PATH|run|1000|nodejs npm||1||$(line 'nodejs npm')"
  "no sudo, test set|test|1000|cmake xvfb|node|1||$(line 'cmake xvfb')"
  "no sudo, nothing missing|run|1000||node|0||"
  "root, a package missing|run|0|curl|node|0|${update}$(install curl)|$installing"
  "root, apt-get fails|run|0|curl|node 100|100|apt-get update -qq|$installing"
  "sudo lets the user in|run|1000|curl|node sudo|0|sudo
${update}sudo
$(install curl)|$installing_sudo"
  "sudo refuses the user|run|1000|curl|node sudo-refuses|1||$installing_sudo
Sorry, user nobody is not allowed to execute apt-get as root.
$(line curl)"
)

for row in "${cases[@]}"; do
  IFS='|' read -r -d '' name set uid missing folders want_status want_apt want_said <<<"$row" || true
  want_said=${want_said%$'\n'}
  path=$tmp/base apt_status=0
  for f in $folders; do
    if [[ $f =~ ^[0-9]+$ ]]; then apt_status=$f; else path=$tmp/$f:$path; fi
  done
  : >"$tmp/log"
  status=0
  STUB_UID=$uid STUB_MISSING=$missing STUB_LOG=$tmp/log STUB_APT_STATUS=$apt_status PATH=$path \
    "$BASH" "$script" "$set" >"$tmp/said" 2>&1 || status=$?
  [ "$status" = "$want_status" ] || fail "$name: status $status, want $want_status; said: $(cat "$tmp/said")"
  [ "$(cat "$tmp/said")" = "$want_said" ] || fail "$name: said '$(cat "$tmp/said")', want '$want_said'"
  [ "$(cat "$tmp/log")" = "$want_apt" ] || fail "$name: ran '$(cat "$tmp/log")', want '$want_apt'"
  echo "ok: $name"
done
