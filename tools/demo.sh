#!/usr/bin/env bash
# The main job: installs what is missing, builds fcreplay and runs it on a
# module made by the project's own module builder.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
mkdir -p out
build/tests/fcmake out/demo.fc
build/fcreplay out/demo.fc
