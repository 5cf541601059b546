#!/usr/bin/env bash
# Fuzzes module loading and rendering with libFuzzer (clang, ASan+UBSan).
#   tools/fuzz.sh [SECONDS]      default 60
# The seed corpus is written by the module builder (fuzz_make_corpus) and joined
# by the kept regression inputs; new findings land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

tools/install-deps.sh
cmake -S . -B build -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
cmake --build build --target fuzz_make_corpus
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFCREPLAY_FUZZ=ON -DFCREPLAY_TESTS=OFF -DFCREPLAY_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target fuzz_module

corpus=build-fuzz/corpus
mkdir -p "$corpus" build-fuzz/findings
build/tests/fuzz_make_corpus "$corpus"
find fuzz/regressions examples -type f \( -name '*.fc' -o -name '*.smod' -o -path '*/regressions/*' \) \
  ! -name README -exec cp {} "$corpus"/ \; 2>/dev/null || true

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
build-fuzz/fuzz/fuzz_module "$corpus" -dict=fuzz/module.dict -max_len=65536 \
  -max_total_time="$seconds" -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
