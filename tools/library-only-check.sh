#!/usr/bin/env bash
# Builds the library alone as an embedder on a bare machine would: with no C
# compiler, and with ALSA, libsndfile, GoogleTest and OpenSSL out of sight
# (pkg-config looks in an empty folder, CMake may not find the packages), both
# configured on its own and taken in by another project with add_subdirectory,
# whose program then renders a demo song through fcreplay::fcreplay. Then a
# C-only project (a game) takes it in the same way, with no build type, and
# links both the shared and the static library into C programs, which render
# the song; its `cmake --install` installs nothing of fcreplay, and the
# library is built optimised.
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

# Inside a C-only project, with a C compiler now.
unset CC
mkdir "$work/game"
cat >"$work/game/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(game LANGUAGES C)
add_subdirectory("$src" fcreplay)
add_executable(game_shared game.c)
target_link_libraries(game_shared PRIVATE fcreplay::fcreplay)
add_executable(game_static game.c)
target_link_libraries(game_static PRIVATE fcreplay::fcreplay_static)
install(TARGETS game_shared game_static)
CMAKE
cat >"$work/game/game.c" <<'C'
#include <fcreplay/fcreplay.h>

#include <stdio.h>

int main(int argc, char **argv) {
  fcreplay_error error;
  fcreplay_player *player = fcreplay_create_from_file(argv[argc - 1], &error);
  fcreplay_song_length length;
  int16_t pcm[2 * 4096];
  unsigned long long frames = 0;
  size_t got;
  if (!player) {
    fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  if (fcreplay_set_stereo(player, 150) != FCREPLAY_ERROR_INVALID_ARGUMENT) return 1;
  printf("%s\n", fcreplay_last_error(player));
  fcreplay_set_repeat_count(player, 0);
  while ((got = fcreplay_render(player, pcm, 4096)) > 0)
    frames += got;
  if (fcreplay_get_duration(player, 1, 3600, &length) != FCREPLAY_OK) return 1;
  printf("%llu frames\n", frames);
  fcreplay_destroy(player);
  return frames == length.frames ? 0 : 1;
}
C
cmake -S "$work/game" -B "$work/game-build" -G Ninja "${hidden[@]}" >"$work/game-configure.txt"
grep -q "fcreplay: no build type set: the library is built with the Release flags" \
  "$work/game-configure.txt" || {
  echo "library-only-check: without a build type the library is not built optimised" >&2
  exit 1
}
cmake --build "$work/game-build"
for kind in shared static; do
  "$work/game-build/game_$kind" examples/music/dawnpatrol.fc
done
if ldd "$work/game-build/game_static" | grep -q libfcreplay; then
  echo "library-only-check: game_static loads the shared library" >&2
  exit 1
fi
cmake --install "$work/game-build" --prefix "$work/game-prefix" >/dev/null
installed=$(cd "$work/game-prefix" && find . -type f -o -type l | sort | tr '\n' ' ')
[[ $installed == "./bin/game_shared ./bin/game_static " ]] || {
  echo "library-only-check: the game's install holds more than its programs: $installed" >&2
  exit 1
}
echo "library-only-check: the library builds alone, inside a C++ and inside a C-only project"
