#!/usr/bin/env bash
# Builds the page into dist/, which the native build compiles into the program.
# Installs the page's packages from the committed lock file first, when they
# are missing or the lock file has changed since they were installed.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1 ||
   ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'; then
  echo "Building the page needs Node.js 18 or newer with npm on PATH (Debian 12's nodejs and npm will do)." >&2
  exit 1
fi

# npm records what it installed in node_modules/.package-lock.json at every
# install, so a lock file newer than that record means the packages are stale.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build
