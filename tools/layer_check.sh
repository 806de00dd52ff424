#!/usr/bin/env bash
# Lists every include in src/ that reaches a layer above the including file's
# own, and fails when there is one. The layers, lowest first:
#   base < integrations < engine < app (shell, context, platform's interface
#   and page bridge) < platform/gtk
# Run by the build before anything compiles, so a wrong include fails to build.
set -euo pipefail
src="$(cd "$(dirname "$0")/../src" && pwd)"

rank() {  # the layer of a path below src/
  case "$1" in
    base/*) echo 0 ;;
    integrations/*) echo 1 ;;
    engine/*) echo 2 ;;
    platform/gtk/*) echo 4 ;;
    shell/*|context/*|platform/*) echo 3 ;;
    *) echo 5 ;;  # the program's entry points use everything
  esac
}

bad=0
while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  from=$(rank "$rel")
  while IFS= read -r target; do
    to=$(rank "$target")
    if [ "$to" -gt "$from" ]; then
      echo "up: $rel includes $target"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)
exit "$bad"
