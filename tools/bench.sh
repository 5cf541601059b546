#!/usr/bin/env bash
# Builds the benchmarks in a Release tree (build-bench/) and prints one table:
# module load, one engine tick, the render loop per mix path (x_realtime:
# seconds of sound per CPU second; x_reference: times faster than the
# per-frame reference mix, measured in the same run), whole-song renders of
# the demo songs through the Player and one fill step of the sound output over
# the simulated back end. Extra arguments go to the benchmark binary, e.g.
#   tools/bench.sh --benchmark_repetitions=5
#   tools/bench.sh --benchmark_min_time=0.01   (one quick pass, as CI runs it)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFCREPLAY_BENCH=ON \
  -DFCREPLAY_TESTS=OFF >/dev/null
cmake --build build-bench --target fcreplay_bench
build-bench/bench/fcreplay_bench "$@"
