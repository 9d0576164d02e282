#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed system
# from folders outside both trees, with no library path: every installed
# binary's RUNPATH is relative to itself, the installed kavdepot imports the
# installed example packages, the installed player plays the example module
# off screen and leaves a frame, and the installed KavOrgStub pushes a package
# into the storage it sets up for a new user.
#   install-test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kav-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "install-test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install failed"; }

# Everything the install wrote is in its manifest, links and desktop entries
# included, and the manifest names nothing that is not there: removing the
# files it lists removes the install.
manifest="$build/install_manifest.txt"
[[ -f "$manifest" ]] || fail "no install manifest"
(cd "$prefix" && find . \( -type f -o -type l \) | sed "s|^\.|$prefix|" | sort) >"$work/installed.txt"
sort "$manifest" >"$work/manifest.txt"
missing=$(comm -23 "$work/installed.txt" "$work/manifest.txt")
[[ -z "$missing" ]] || fail "installed but not in the manifest: $missing"
stale=$(comm -13 "$work/installed.txt" "$work/manifest.txt")
[[ -z "$stale" ]] || fail "in the manifest but not installed: $stale"
for entry in bin/kavplayer bin/KavOrgStub share/applications/kavelin-kavorgstub.desktop \
  share/applications/kavelin-organizer.desktop lib/kavelin/kavPlayer.ini; do
  grep -qx "$prefix/$entry" "$manifest" || fail "the manifest lacks $entry"
done

# Nothing installed looks into the build folder; each binary finds its
# libraries relative to itself.
while IFS= read -r -d '' file; do
  if head -c 4 "$file" | grep -q $'\x7fELF'; then
    runpath=$(readelf -d "$file" | sed -n 's/.*\(RUNPATH\|RPATH\).*\[\(.*\)\]/\2/p')
    [[ "$runpath" != *"$build"* ]] || fail "$file looks into the build folder: $runpath"
    if [[ "$(readelf -d "$file")" == *"(NEEDED)"*"libkav"* || "$(readelf -d "$file")" == *"(NEEDED)"*"libwin32"* ]]; then
      [[ "$runpath" == *'$ORIGIN'* ]] || fail "$file has no RUNPATH relative to itself: '$runpath'"
    fi
  fi
done < <(find "$prefix/lib/kavelin" -type f -print0)
for program in kavplayer KavOrganizer KavOrgStub shellverbs kav-player-cmd kavdepot; do
  [[ -x "$prefix/bin/$program" ]] || fail "no $prefix/bin/$program"
done
[[ -f "$prefix/lib/kavelin/Plugins/depot.plg" ]] || fail "no player plug-ins"
[[ -f "$prefix/lib/kavelin/organizer/plugins/depot.plg" ]] || fail "no organizer plug-ins"
grep -q -x "Exec=$prefix/bin/KavOrgStub %f" "$prefix/share/applications/kavelin-kavorgstub.desktop" \
  || fail "the desktop entry does not name the installed KavOrgStub"

# A private world for the installed programs: registry, runtime, data and
# temporary folders; headless video and sound.
mkdir -p "$work/runtime" "$work/registry" "$work/tmp" "$work/data" "$work/config"
chmod 700 "$work/runtime"
export -n LD_LIBRARY_PATH
run_env=(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY
  XDG_RUNTIME_DIR="$work/runtime" KAV_REGISTRY_DIR="$work/registry" TMPDIR="$work/tmp"
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  SDL_VIDEODRIVER=offscreen EGL_PLATFORM=surfaceless ALSOFT_DRIVERS=null QT_QPA_PLATFORM=offscreen)

repository="$work/repository"
mkdir -p "$repository/db"
printf '[common]\nroot=%s\n' "$repository" >"$repository/depot.ini"
(cd "$repository" && "${run_env[@]}" "$prefix/bin/kavdepot" "$prefix"/share/kavelin/modules/*.kav) \
  || fail "the installed kavdepot did not import the example packages"

# Waits until the command succeeds or the limit (seconds) passes; false then.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# Plays the example module from the folder until it has presented a frame of
# its page, then asks the player to end, as a session would (SIGTERM), and
# waits for it; status is the player's exit status. Every frame is written
# (frame-<k>.png) until then: a frame of one colour packs into a few hundred
# bytes, the example's first page (texts, pictures, a video frame) into
# several kilobytes. The limits are only for a player that hangs: a sanitizer
# build takes many seconds to present its first frames and as many to end.
play_until_shown() {
  local folder=$1 player
  (cd "$folder" && exec "${run_env[@]}" KAV_FRAME_PNG="$folder/frame.png" KAV_FRAME_EVERY=1 \
    "$prefix/bin/kavplayer" -open=kav-module://kavelin-examples:light-and-lenses) 2>"$folder/stderr" &
  player=$!
  page_shown() { [[ -n $(find "$folder" -name 'frame-*.png' -size +2000c) ]] || ! kill -0 "$player" 2>/dev/null; }
  ended() { ! kill -0 "$player" 2>/dev/null; }
  wait_until 60 page_shown || true
  kill -TERM "$player" 2>/dev/null || true
  wait_until 60 ended || kill -KILL "$player" 2>/dev/null || true
  status=0
  wait "$player" || status=$?
}

play="$work/play"
mkdir -p "$play"
cp "$repository/depot.ini" "$play/depot.ini"
printf '[screen]\nwidth=640\nheight=480\nmode=window\n' >"$play/kavPlayer.ini"
play_until_shown "$play"
[[ $status -eq 0 ]] || { cat "$play/stderr" >&2; fail "the installed player ended with status $status"; }
[[ -s "$play/frame.png" ]] || fail "the installed player presented no frame"
# A frame of one colour packs into a few hundred bytes; the example's first
# page (texts, pictures, a video frame) into several kilobytes.
[[ $(stat -c %s "$play/frame.png") -gt 2000 ]] || fail "the installed player's frame shows nothing of the module"

# Started from a folder without settings of its own (as from a menu, or by
# KavOrgStub), the installed player reads those beside it: a window of the
# example's 640x480 filled by its scene.
bare="$work/bare"
mkdir -p "$bare"
cp "$repository/depot.ini" "$bare/depot.ini"
play_until_shown "$bare"
[[ $status -eq 0 ]] || { cat "$bare/stderr" >&2; fail "the installed player ended with status $status in a bare folder"; }
[[ -s "$bare/frame.png" ]] || fail "the installed player presented no frame in a bare folder"
size=$(od -An -tu1 -j16 -N8 "$bare/frame.png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
[[ "$size" == 640x480 ]] || fail "the installed player's window is $size, not the example's 640x480"
[[ $(stat -c %s "$bare/frame.png") -gt 2000 ]] || fail "the installed player's frame in a bare folder shows nothing"

# A new user's push through the installed KavOrgStub: it sets a storage up
# below the user's data folder, stores the package and starts the installed
# player on it (ended here once the package is stored).
(cd "$work" && "${run_env[@]}" "$prefix/bin/KavOrgStub" -push "$prefix/share/kavelin/modules/anna-room.kav") \
  2>"$work/stub.err" || { cat "$work/stub.err" >&2; fail "the installed KavOrgStub could not push"; }
ls "$work/data/kavelin/repository/db"/*/ 2>/dev/null | grep -q 'anna-room' \
  || fail "the pushed package is not in the new user's storage"
# Registering names the installed programs in the user's file association
# and file-manager items.
(cd "$work" && "${run_env[@]}" "$prefix/bin/KavOrgStub" /Register && "${run_env[@]}" "$prefix/bin/shellverbs" --register) \
  2>"$work/register.err" || { cat "$work/register.err" >&2; fail "registering failed"; }
grep -q -x "Exec=$prefix/lib/kavelin/KavOrgStub %f" "$work/data/applications/kavelin-kavorgstub.desktop" \
  || fail "the file association does not name the installed KavOrgStub"
grep -q "$prefix/lib/kavelin/shellverbs" "$work/data/kio/servicemenus/kavelin-shellverbs.desktop" \
  || fail "the file managers' items do not name the installed shellverbs"

# A module file opened in a session without a desktop (xdg-open's generic
# mode, gio) reaches the installed KavOrgStub, through the entries the
# install wrote (its caches brought up to date, as a package's triggers do)
# and through those that /Register wrote. Without a display that answers,
# KavOrgStub says on stderr which file it cannot ask about.
update-mime-database "$prefix/share/mime" >/dev/null 2>&1
update-desktop-database "$prefix/share/applications"
display=4000
while [[ -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
module="$prefix/share/kavelin/modules/anna-room.kav"
said="KavOrgStub: no display to ask on what to do with $module"
open_in_session() { # <data home> <config home> <system data folders> <opener...>
  local data=$1 config=$2 dirs=$3
  shift 3
  mkdir -p "$work/session/home" "$work/session/config-dirs"
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u XDG_SESSION_DESKTOP -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH DISPLAY=":$display" HOME="$work/session/home" \
    XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$config" XDG_CONFIG_DIRS="$work/session/config-dirs" XDG_DATA_DIRS="$dirs" \
    XDG_RUNTIME_DIR="$work/runtime" KAV_REGISTRY_DIR="$work/registry" TMPDIR="$work/tmp" "$@" "$module" \
    >"$work/session/out" 2>&1 || true
  # gio returns once it has started the program.
  wait_until 30 grep -q -F "$said" "$work/session/out" \
    || { cat "$work/session/out" >&2; fail "$* in a session without a desktop did not reach KavOrgStub ($data, $dirs)"; }
}
mkdir -p "$work/fresh/data" "$work/fresh/config"
for opener in xdg-open "gio open"; do
  open_in_session "$work/fresh/data" "$work/fresh/config" "$prefix/share:/usr/share" $opener
  open_in_session "$work/data" "$work/config" /usr/share $opener
done
echo "install-test: the installed system runs from $prefix"
