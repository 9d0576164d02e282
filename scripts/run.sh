#!/usr/bin/env bash
# Installs what is missing, builds, and plays the bundled example module in the
# player: every packed module (the example and the interface module) is
# imported into a local depot repository under the build folder, and kavplayer
# opens kavelin-examples:light-and-lenses from build/run, which holds its
# kavPlayer.ini (a 640x480 window) and a depot.ini naming the repository.
# With a display (DISPLAY or WAYLAND_DISPLAY) the player opens a window and
# plays until the window is closed (the first page's second link leads to the
# 3D page). Without one it plays off screen: the example for a few seconds,
# then, through the player's command pipe, the 3D page (the module
# kavelin-examples:anna-room, which opens on it) for as long again; it is
# stopped with SIGTERM and leaves the last frame of each in
# build/run/last-frame.png and build/run/last-frame-3d.png and the sound it
# played in build/run/sound.wav (OpenAL's wave writer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAV_BUILD_DIR:-$root/build}
seconds=${KAV_RUN_SECONDS:-5}
"$root/scripts/build.sh"
build=$(cd "$build" && pwd)

repository="$build/repository"
mkdir -p "$repository/db"
printf '[common]\nroot=%s\n' "$repository" > "$repository/depot.ini"
echo "run: importing the packed modules into $repository"
(cd "$repository" && "$build/kavdepot" "$build"/content/*.kav)

run="$build/run"
mkdir -p "$run"
cp "$repository/depot.ini" "$run/depot.ini"
printf '[screen]\nwidth=640\nheight=480\nmode=window\n' > "$run/kavPlayer.ini"
module=kavelin-examples:light-and-lenses
cd "$run"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  frame="$run/last-frame.png"
  frame3d="$run/last-frame-3d.png"
  sound="$run/sound.wav"
  rm -f "$frame" "$frame3d" "$sound"
  printf 'drivers=wave\n[wave]\nfile=%s\n' "$sound" > "$run/alsoft.conf"
  echo "run: no display; playing $module off screen for $seconds s, then its 3D page for $seconds s"
  status=0
  SDL_VIDEODRIVER=offscreen EGL_PLATFORM=surfaceless ALSOFT_CONF="$run/alsoft.conf" ALSOFT_DRIVERS=wave \
    KAV_FRAME_PNG="$frame" \
    timeout --preserve-status -s TERM -k 10 "$((2 * seconds))" "$build/kavplayer" "-open=kav-module://$module" &
  player=$!
  sleep "$seconds"
  cp -f "$frame" "$frame.first" 2>/dev/null || true
  "$build/kav-player-cmd" OPEN_MODULE kavelin-examples:anna-room || echo "run: the 3D page could not be asked for" >&2
  wait "$player" || status=$?
  if [[ -f "$frame.first" ]]; then
    mv -f "$frame" "$frame3d"
    mv -f "$frame.first" "$frame"
  fi
  if [[ $status -ne 0 ]]; then
    echo "run: the player ended with status $status" >&2
    exit "$status"
  fi
  [[ -f "$frame" ]] && echo "run: the last frame is in $frame" || echo "run: no frame was written" >&2
  [[ -f "$frame3d" ]] && echo "run: the 3D page's last frame is in $frame3d" || echo "run: no frame of the 3D page was written" >&2
  [[ -f "$sound" ]] && echo "run: the sound played is in $sound" || echo "run: no sound was written" >&2
else
  echo "run: playing $module in a window (close it to end)"
  "$build/kavplayer" "-open=kav-module://$module"
fi
