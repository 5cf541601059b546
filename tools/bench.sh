#!/usr/bin/env bash
# Builds the benchmarks in a Release tree (build-bench/) and runs them. Extra
# arguments go to the benchmark binary, e.g. --benchmark_repetitions=5.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFCREPLAY_BENCH=ON -DFCREPLAY_TESTS=OFF
cmake --build build-bench
build-bench/bench/fcreplay_bench "$@"
