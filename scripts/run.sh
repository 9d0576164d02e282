#!/usr/bin/env bash
# Installs what is missing, builds, and runs the furthest working step of the
# system on the bundled example content: the example module package is imported
# into a local depot repository under the build folder and read back, and the
# first image of its scene is shown in a window through zel; then the scene's
# clip plays through zel's media player (the DirectShow stream, with sound
# through the DirectSound driver) on a facet in a window. Without a display (no
# DISPLAY or WAYLAND_DISPLAY) the frame is drawn off screen and written to
# build/run/first-image.png, and frames of the playing clip go to
# build/run/clip-1.png, clip-2.png and clip-3.png instead (the sound goes to
# OpenAL's null device).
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

module=kavelin-examples:light-and-lenses
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  mkdir -p "$build/run"
  picture="$build/run/first-image.png"
  echo "run: no display; drawing the first image of $module off screen into $picture"
  SDL_VIDEODRIVER=offscreen EGL_PLATFORM=surfaceless "$build/kavshow" "$module" --png "$picture"
  echo "run: playing the clip of $module off screen; frames go to $build/run/clip-*.png"
  SDL_VIDEODRIVER=offscreen EGL_PLATFORM=surfaceless ALSOFT_DRIVERS=null "$build/kavplay" "$module" --png "$build/run/clip"
else
  echo "run: showing the first image of $module"
  "$build/kavshow" "$module"
  echo "run: playing the clip of $module"
  "$build/kavplay" "$module"
fi
