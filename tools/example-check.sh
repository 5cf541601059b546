#!/usr/bin/env bash
# Installs fcreplay into a temporary prefix, then builds the embedding
# example (examples/embed) against the installation, once through CMake's
# find_package(fcreplay) and once through pkg-config, and runs both on a
# module made by the project's module builder.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build" --target fcreplay fcreplay_lib fcmake
cmake --install "$work/build" >/dev/null

for f in bin/fcreplay include/fcreplay/fcreplay.h share/man/man1/fcreplay.1; do
  [[ -e "$prefix/$f" ]] || { echo "example-check: $f was not installed" >&2; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name libfcreplay.a | head -1)")
[[ -f "$libdir/pkgconfig/fcreplay.pc" ]] || { echo "example-check: no fcreplay.pc" >&2; exit 1; }
"$prefix/bin/fcreplay" --version

"$work/build/tests/fcmake" "$work/song.fc"

# CMake package.
cmake -S examples/embed -B "$work/embed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/embed"
"$work/embed/embed" "$work/song.fc" "$work/cmake.wav"

# pkg-config. The library calls need nothing beyond the library itself; the
# sound output and file writing parts of the archive, which the program uses,
# need ALSA and libsndfile (Requires.private).
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists --print-errors "fcreplay >= 0.1"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror examples/embed/main.cpp -o "$work/embed-pc" \
  $(pkg-config --cflags --libs fcreplay)
"$work/embed-pc" "$work/song.fc" "$work/pkgconfig.wav"

# Both builds render the same frames, and so does the installed program.
cmp "$work/cmake.wav" "$work/pkgconfig.wav"
"$prefix/bin/fcreplay" -q -o "$work/program.wav" "$work/song.fc"
cmp <(tail -c +45 "$work/cmake.wav") <(tail -c +45 "$work/program.wav")
echo "example-check: the installed library, package files and example work"
