#!/usr/bin/env bash
# What playback costs: plays a module for SECONDS through the file device of
# tests/alsa/asound.conf (every frame goes to a scratch file and on to ALSA's
# null device, no sound card needed) and prints the CPU time used as a
# percentage of one core over the wall time, and the peak resident memory.
#   tools/playcost.sh [SECONDS [MODULE]]    (default: 60 s of the FC14 demo song)
# The program is build/fcreplay, or the one named by FCREPLAY=path.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
module=${2:-examples/music/dawnpatrol.fc}
program=${FCREPLAY:-build/fcreplay}
if [ ! -x "$program" ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target fcreplay >/dev/null
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ALSA_CONFIG_PATH=$PWD/tests/alsa/asound.conf /usr/bin/time -f '%U %S %e %M' -o "$scratch/time" \
  "$program" -q -d "fcreplay_capture:FILE=$scratch/capture.raw" -t "$seconds" "$module" </dev/null
read -r user system wall peak <"$scratch/time"
awk -v u="$user" -v s="$system" -v w="$wall" -v p="$peak" -v n="$seconds" 'BEGIN {
  printf "played %s s of %s in %.2f s wall\n", n, ARGV[1], w
  printf "CPU: %.2f s user + %.2f s system = %.3f %% of one core\n", u, s, 100 * (u + s) / w
  printf "peak RSS: %.2f MiB\n", p / 1024
}' "$module"
