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
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2
  qt6-base-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  xvfb xauth xdotool
  clang libclang-rt-14-dev
  shared-mime-info desktop-file-utils
  qt6-webengine-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install packages" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
