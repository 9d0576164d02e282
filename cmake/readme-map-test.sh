#!/usr/bin/env bash
# The README's map of the tree holds: every path it names exists, and every
# folder of the build (KAV_FOLDERS of the top-level CMakeLists.txt) is on it,
# named itself or below a folder it names.
# Usage: cmake/readme-map-test.sh [source folder]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
map=$(awk '/^  \| folder \|/ { on = 1 } on && /^  \|/ { print; next } on { exit }' "$root/README.md")
[ -n "$map" ] || { echo "README.md: no map of the tree" >&2; exit 1; }
status=0
named=$(cut -d'|' -f2 <<<"$map" | grep -o '`[^`]*`' | tr -d '`')
paths=$(grep -o '`[^`]*/[^`]*`' <<<"$map" | tr -d '`')
for path in $named $paths; do
    [ -e "$root/$path" ] || { echo "README.md's map names $path, which does not exist" >&2; status=1; }
done
build_folders=$(sed -n '/^set(KAV_FOLDERS/,/)/p' "$root/CMakeLists.txt" | tr -s ' ()\t' '\n\n\n\n' \
    | grep -v -e '^set$' -e '^KAV_FOLDERS$' -e '^$')
for folder in $build_folders; do
    found=0
    for on_map in $named; do
        case "$folder/" in "$on_map/"*) found=1 ;; esac
    done
    [ "$found" = 1 ] || { echo "$folder is built but not on README.md's map" >&2; status=1; }
done
exit $status
