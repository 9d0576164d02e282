#!/usr/bin/env bash
# Installs what is missing, builds, and runs the furthest working step of the
# system on the bundled example content.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAV_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
echo "run: built the libraries in $build; no step of the main road runs on example content yet"
