#!/usr/bin/env bash
# Builds the library alone as an embedder on a bare machine would: with no C
# compiler, and with ALSA, libsndfile, GoogleTest and OpenSSL out of sight
# (pkg-config looks in an empty folder, CMake may not find the packages), both
# configured on its own and taken in by another project with add_subdirectory,
# whose program then renders a demo song through fcreplay::fcreplay.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_ALSA=ON -DCMAKE_DISABLE_FIND_PACKAGE_SndFile=ON)
export PKG_CONFIG_LIBDIR="$work/empty" PKG_CONFIG_PATH="" CC=/nonexistent/cc

# On its own.
cmake -S . -B "$work/lib" -G Ninja -DFCREPLAY_PROGRAM=OFF -DFCREPLAY_TESTS=OFF "${hidden[@]}" \
  >/dev/null
cmake --build "$work/lib"
for lib in libfcreplay.a libfcreplay.so; do
  [[ -e "$work/lib/$lib" ]] || { echo "library-only-check: no $lib" >&2; exit 1; }
done

# Inside a consumer project, at the compiler's default language level.
mkdir "$work/app"
cat >"$work/app/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(app LANGUAGES CXX)
add_subdirectory("$src" fcreplay)
add_executable(app app.cpp)
target_link_libraries(app PRIVATE fcreplay::fcreplay)
CMAKE
cat >"$work/app/app.cpp" <<'CPP'
#include <fcreplay/fcreplay.hpp>

#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
  fcreplay::Player player;
  if (fcreplay::Result r = player.load(argv[argc - 1]); !r) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }
  player.setRepeatCount(0);
  std::vector<int16_t> pcm(2 * 4096);
  unsigned long long frames = 0;
  while (size_t got = player.render(pcm.data(), 4096))
    frames += got;
  std::printf("%llu frames\n", frames);
  return frames == player.duration().frames ? 0 : 1;
}
CPP
cmake -S "$work/app" -B "$work/app-build" -G Ninja "${hidden[@]}" >/dev/null
cmake --build "$work/app-build"
[[ ! -e "$work/app-build/fcreplay/fcreplay" ]] || {
  echo "library-only-check: the subproject built the program" >&2
  exit 1
}
"$work/app-build/app" examples/music/dawnpatrol.fc
echo "library-only-check: the library builds alone and inside another project"
