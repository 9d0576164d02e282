#!/usr/bin/env bash
# Installs every Debian package the tree needs to build, test and run.
# Idempotent: does nothing (and says nothing) when all are present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-date-time-dev
  libxml2-dev zlib1g-dev libminizip-dev
  libpng-dev libjpeg-dev libmng-dev libvorbis-dev liblzo2-dev libcal3d12-dev
  libgif-dev
  libopenal-dev libsqlite3-dev libcrypt-dev
  libsdl2-dev libx11-dev libegl-dev libgl1-mesa-dev libgl1-mesa-dri libegl-mesa0 libepoxy-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2
  qt6-base-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  xvfb xauth xdotool x11-utils openbox
  imagemagick
  clang libclang-rt-14-dev
  shared-mime-info desktop-file-utils xdg-utils libfile-mimeinfo-perl
  lintian
  dpkg-dev libxcb1-dev libglib2.0-bin
  qt6-webengine-dev
  locales
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
# A comma-decimal locale, for the tests that check numbers are written in the
# C locale whatever the process's locale is.
ensure_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  local run=""
  [ "$(id -u)" -eq 0 ] || run="sudo"
  echo "setup: generating the de_DE.UTF-8 locale"
  # localedef may exit non-zero over mere warnings: what counts is whether the locale is there.
  $run localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' ||
    echo "setup: the de_DE.UTF-8 locale could not be generated; the comma-decimal checks will skip" >&2
}
if [ ${#missing[@]} -eq 0 ]; then ensure_locale; exit 0; fi

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install packages" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_locale
