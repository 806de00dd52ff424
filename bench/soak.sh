#!/usr/bin/env bash
# Soak run of perivo-harness for up to ten minutes (see bench/README.md):
#
#   unshare -rn sh -c 'ip link set lo up; bench/soak.sh build/perivo-harness [--minutes N]'
#
# The harness binds the real hook port on 127.0.0.1, hence the private
# network namespace when other runs may hold it. Everything happens in a
# temporary HOME, removed afterwards. Further options: bench/soak.py --help.
set -euo pipefail
harness=${1:?usage: bench/soak.sh PATH/TO/perivo-harness [--minutes N] [options]}
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/perivo-soak.XXXXXX")
trap 'rm -rf "$home"' EXIT
python3 "$(dirname "$0")/soak.py" --harness "$harness" --home "$home" "$@"
