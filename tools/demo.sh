#!/usr/bin/env bash
# The main job: installs what is missing, builds fcreplay, prints the details
# of the bundled FC14 demo song and renders it to build/demo.wav. Needs no
# sound card; to hear the song through the speakers afterwards:
#   build/fcreplay examples/music/dawnpatrol.fc
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the program needs: no test suite, so no test packages.
tools/install-deps.sh program
cmake -S . -B build -G Ninja -DFCREPLAY_TESTS=OFF >/dev/null
cmake --build build --target fcreplay

song=examples/music/dawnpatrol.fc
build/fcreplay --info "$song"
echo
# build/ is the project's own output folder: the previous demo.wav is replaced.
build/fcreplay --force -o build/demo.wav "$song"
echo
echo "Play it through the speakers with:  build/fcreplay $song   (Escape stops)"
