#!/usr/bin/env bash
# Installs what is missing, builds, and runs the furthest working step of the
# system on the bundled example content: the example module package is imported
# into a local depot repository under the build folder and read back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAV_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
build=$(cd "$build" && pwd)

repository="$build/repository"
mkdir -p "$repository/db"
printf '[common]\nroot=%s\n' "$repository" > "$repository/depot.ini"
echo "run: importing the example content into $repository"
cd "$repository"
"$build/kavdepot" "$build"/content/*.kav
