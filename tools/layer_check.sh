#!/usr/bin/env bash
# Lists every include in src/ that reaches a layer above the including file's
# own, and fails when there is one. The layers, lowest first:
#   base < integrations < engine < app < platform/gtk
# Run by the build before anything compiles, so a wrong include fails to build.
set -euo pipefail
src="$(cd "$(dirname "$0")/../src" && pwd)"

# Sets `layer` to the layer of a path below src/. A variable and one awk for
# all files instead of a subshell per include: the build runs this every
# time, so it must cost next to nothing.
rank() {
  case "$1" in
    base/*) layer=0 ;;
    integrations/*) layer=1 ;;
    engine/*) layer=2 ;;
    platform/gtk/*) layer=4 ;;
    app/*) layer=3 ;;
    main.cpp) layer=5 ;;  # the program's entry point uses everything
    *) layer=-1 ;;        # in no layer's folder
  esac
}

bad=0
while IFS=$'\t' read -r rel target; do
  rank "$rel"
  from=$layer
  rank "$target"
  if [ "$from" -lt 0 ] || [ "$layer" -lt 0 ]; then
    # A folder of its own would be a layer nobody ordered: name it here first.
    echo "no layer: $rel includes $target"
    bad=1
  elif [ "$layer" -gt "$from" ]; then
    echo "up: $rel includes $target"
    bad=1
  fi
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z |
  xargs -0 -r awk -v skip="$((${#src} + 2))" '
    /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"/ {
      target = $0
      sub(/^[^"]*"/, "", target)
      sub(/".*/, "", target)
      print substr(FILENAME, skip) "\t" target
    }')
exit "$bad"
