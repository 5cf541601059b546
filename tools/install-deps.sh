#!/usr/bin/env bash
# Installs the Debian packages that building, testing and playing need,
# skipping the ones already present. Runs apt-get as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libasound2-dev alsa-utils libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  sox python3
  # The music player plug-ins and their checks (tools/plugins-test.sh).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-base-apps
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
  audacious-dev audacious audacious-plugins
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
