#!/usr/bin/env bash
# Builds the page into dist/, which the native build compiles into the program.
# Installs the page's packages from the committed lock file first, when they
# are missing or the lock file has changed since they were installed.
# Does nothing when the last build is newer than everything it reads: dist/
# is then left untouched, so the native build has nothing to embed again.
set -euo pipefail
cd "$(dirname "$0")/.."

# What `npm run build` reads (tsc and Vite): the page's folder, the packages
# and the build's configuration.
inputs=(ui package.json package-lock.json vite.config.ts vite.bridge.config.ts tsconfig.json)
# Made when a build starts and kept when it succeeds. It lives among the
# packages, so a fresh `npm ci` (which empties node_modules/) builds again.
stamp=node_modules/.perivo-page-built

built_files=(dist/index.html dist/assets/index-BCMo6WQ9.js dist/assets/index-B5uKNcXd.css dist/bridge.js)
up_to_date() {
  [ -f "$stamp" ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] || return 1
  local f
  for f in "${built_files[@]}"; do [ -f "$f" ] || return 1; done
  # A file added, changed or removed anywhere below ui/ makes it or its
  # folder newer than the stamp.
  local newer
  newer=$(find "${inputs[@]}" -newer "$stamp" -print -quit) || return 1
  [ -z "$newer" ]
}
if up_to_date; then
  exit 0
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1 ||
   ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'; then
  echo "Building the page needs Node.js 18 or newer with npm on PATH (Debian 12's nodejs and npm will do)." >&2
  exit 1
fi

# npm records what it installed in node_modules/.package-lock.json at every
# install, so a lock file newer than that record means the packages are stale.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "Installing the page's packages (npm ci) …"
  npm ci --no-audit --no-fund
fi
echo "Building the page …"
# The stamp takes the time the build started: a file saved while it runs is
# newer, so the next run builds again.
started=$(mktemp node_modules/.perivo-page-started.XXXXXX)
trap 'rm -f "$started"' EXIT
npm run build --silent
mv -f "$started" "$stamp"
