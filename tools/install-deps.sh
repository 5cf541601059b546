#!/usr/bin/env bash
# Installs the Debian packages fcreplay needs, skipping the ones already
# present. Runs apt-get as root (or through sudo).
#   tools/install-deps.sh program   building the program and the library only
#   tools/install-deps.sh test      ... and the test suite (tools/test.sh)
#   tools/install-deps.sh python    the Python package, its tests, benchmark
#                                   and examples (tools/python.sh), with
#                                   Debian's Python
#   tools/install-deps.sh [all]     everything: sanitizer builds, benchmarks,
#                                   the tools and the CI's other steps
set -euo pipefail

group=${1:-all}

program=(
  build-essential cmake ninja-build pkg-config libasound2-dev libsndfile1-dev
  libebur128-dev libflac-dev libvorbis-dev libogg-dev
)
# ffmpeg, flac and vorbis-tools: the tests compare loudness with ffmpeg's
# ebur128 filter and read the loop and ReplayGain comments back.
test=(libgtest-dev libgmock-dev libssl-dev ffmpeg flac vorbis-tools)
# The Python package (python/): built with pybind11 and CMake by setuptools,
# tested with pytest; soundfile, scipy and matplotlib for its examples and
# tests; psutil reads the resident memory in the leak test.
python=(
  python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-build
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-psutil python3-soundfile
  python3-scipy python3-matplotlib
)
all=(
  clang libclang-rt-dev
  alsa-utils libbenchmark-dev
  sox python3
  # The music player plug-ins and their checks (tools/plugins-test.sh).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-base-apps
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
  audacious-dev audacious audacious-plugins
  libvlccore-dev libvlc-dev vlc-bin vlc-plugin-base
)

case "$group" in
  program) packages=("${program[@]}") ;;
  test) packages=("${program[@]}" "${test[@]}") ;;
  python) packages=("${program[@]}" "${python[@]}") ;;
  all) packages=("${program[@]}" "${test[@]}" "${python[@]}" "${all[@]}") ;;
  *) echo "usage: tools/install-deps.sh [program|test|python|all]" >&2; exit 2 ;;
esac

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
