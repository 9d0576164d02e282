#!/usr/bin/env bash
# Installs what is missing, builds, and plays the bundled example module in the
# player: every packed module (the example and the interface module) is
# imported into a local depot repository under the build folder, and kavplayer
# opens kavelin-examples:light-and-lenses from build/run, which holds its
# kavPlayer.ini (a 640x480 window) and a depot.ini naming the repository.
# With a display (DISPLAY or WAYLAND_DISPLAY) the player opens a window and
# plays until the window is closed (the first page's second link leads to the
# 3D page). Without one it plays off screen for a few seconds and is stopped
# with SIGTERM, leaving its last frame in build/run/last-frame.png and the
# sound it played in build/run/sound.wav (OpenAL's wave writer); then it plays
# the 3D page the same way (the module kavelin-examples:anna-room, which opens
# on it), into build/run/last-frame-3d.png and build/run/sound-3d.wav, and the
# pages of the other kinds (web page, edit field, QuickTime movie, animation,
# content plug-in, SCORM quiz; the modules kavelin-examples:web, form, movie,
# animation, plugin and quiz open on them) into build/run/last-frame-<page>.png
# and sound-<page>.wav.
# The player runs with a registry of its own in build/run/registry, which
# trusts the example's content plug-in by the SHA-256 digest of its bytes, and
# with a data folder of its own (XDG_DATA_HOME=build/run/data), where the SCORM
# run time keeps the learner records: build/run/data/kavelin/scorm/records.xml.
# Run as root, it sets QTWEBENGINE_DISABLE_SANDBOX=1 (and says so) unless that
# is set already: the web engine's sandbox does not run as root.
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
# The run's own settings: a registry that trusts the example's plug-in, and nothing else.
export KAV_REGISTRY_DIR="$run/registry"
mkdir -p "$KAV_REGISTRY_DIR"
digest=$(sha256sum "$build/content/light-and-lenses/plugins/lens-plugin.so" | cut -d' ' -f1)
printf 'KAVELIN-REGISTRY 1\nkey "Software" "Halvik" "KAV" "KavPlayer" "TrustedPlugins"\nvalue "lens plug-in" 1 "%s"\n' \
  "$digest" > "$KAV_REGISTRY_DIR/user.reg"
# The run's learner records, which the quiz page writes through the SCORM run time.
export XDG_DATA_HOME="$run/data"
mkdir -p "$XDG_DATA_HOME"
records="$XDG_DATA_HOME/kavelin/scorm/records.xml"
module=kavelin-examples:light-and-lenses
# The web engine's sandbox does not run as root, and the player shows no web page
# as root with it on; the example's own pages are trusted, so a run as root turns
# it off for them.
if [[ $(id -u) -eq 0 && -z "${QTWEBENGINE_DISABLE_SANDBOX+set}" ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  echo "run: running as root: the web engine's sandbox is turned off for the example's pages (QTWEBENGINE_DISABLE_SANDBOX=1)"
fi
cd "$run"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # Plays a module off screen for the given seconds: play <module> <frame file> <sound file>.
  play() {
    local status=0
    rm -f "$2" "$3"
    printf 'drivers=wave\n[wave]\nfile=%s\n' "$3" > "$run/alsoft.conf"
    echo "run: no display; playing $1 off screen for $seconds s"
    SDL_VIDEODRIVER=offscreen EGL_PLATFORM=surfaceless ALSOFT_CONF="$run/alsoft.conf" ALSOFT_DRIVERS=wave \
      KAV_FRAME_PNG="$2" \
      timeout --preserve-status -s TERM -k 10 "$seconds" "$build/kavplayer" "-open=kav-module://$1" || status=$?
    if [[ $status -ne 0 ]]; then
      echo "run: the player ended with status $status" >&2
      exit "$status"
    fi
    [[ -f "$2" ]] && echo "run: the last frame is in $2" || echo "run: no frame was written" >&2
    [[ -f "$3" ]] && echo "run: the sound played is in $3" || echo "run: no sound was written" >&2
  }
  play "$module" "$run/last-frame.png" "$run/sound.wav"
  play kavelin-examples:anna-room "$run/last-frame-3d.png" "$run/sound-3d.wav"
  for page in web form movie animation plugin quiz; do
    play "kavelin-examples:$page" "$run/last-frame-$page.png" "$run/sound-$page.wav"
  done
else
  echo "run: playing $module in a window (close it to end); the first page's \"A short quiz\" keeps your answers"
  "$build/kavplayer" "-open=kav-module://$module"
fi
if [[ -f "$records" ]]; then
  echo "run: the learner records (each module's sessions: score, success, completion) are kept in $records"
else
  echo "run: no learner records were written (they would be kept in $records)"
fi
