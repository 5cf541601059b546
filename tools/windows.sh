#!/usr/bin/env bash
# Installs what the Windows builds need (the mingw-w64 cross compilers, Wine
# to run the 64-bit programs) and cross-builds the Windows programs:
#   build-win64/fcreplay.exe        64-bit program
#   build-win64/tests/fcreplay_tests.exe   its unit tests (run under Wine by
#                                   tools/windows-test.sh)
#   build-win32/fcreplay.exe        32-bit program (built and linked only)
# Usage: tools/windows.sh [--no-install]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} != --no-install ]]; then
  tools/install-deps.sh
  packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest)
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
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}"
  fi
fi

jobs=${FCREPLAY_JOBS:-$(nproc)}
build() { # DIR TOOLCHAIN TARGET...
  local dir=$1 toolchain=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DFCREPLAY_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@"
}
build build-win64 toolchain-x86_64-w64-mingw32.cmake fcreplay fcreplay_tests
build build-win32 toolchain-i686-w64-mingw32.cmake fcreplay
ls -l build-win64/fcreplay.exe build-win64/tests/fcreplay_tests.exe build-win32/fcreplay.exe
