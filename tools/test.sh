#!/usr/bin/env bash
# Installs what is missing, builds fcreplay and runs the whole test suite.
#   tools/test.sh              normal build in build-test/ (its own folder, so
#                              that it never rebuilds tools/demo.sh's build/)
#   tools/test.sh --sanitize   ASan+UBSan build in build-asan/ (clang)
#   tools/test.sh --tsan       ThreadSanitizer build in build-tsan/ (clang),
#                              running the sound output and playback tests
#                              and players rendering side by side
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-normal}
# The plain suite needs the test packages; the sanitizer builds need clang.
if [[ $mode == normal ]]; then tools/install-deps.sh test; else tools/install-deps.sh all; fi

cmake_args=(-G Ninja -DFCREPLAY_WERROR=ON)
ctest_args=(--output-on-failure -j "$(nproc)")
case "$mode" in
  normal) dir=build-test ;;
  --sanitize)
    dir=build-asan
    cmake_args+=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFCREPLAY_SANITIZE=address,undefined)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  --tsan)
    dir=build-tsan
    cmake_args+=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFCREPLAY_SANITIZE=thread)
    ctest_args+=(-R "^(Output|CliPlayback|LibraryTest.PlayersSideBySide|LibraryLive|CApiThreads|PlayerModel.PlayersInDifferentModels)")
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
  *) echo "usage: tools/test.sh [--sanitize|--tsan]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" "${cmake_args[@]}"
cmake --build "$dir"
status=0
ctest --test-dir "$dir" "${ctest_args[@]}" || status=$?
# The ten slowest tests of this run, so that growth is seen. (The list is
# cut by a reader of the whole input: `head` would leave `sort` writing into
# a closed pipe, and pipefail would fail a green run for it.)
log=$dir/Testing/Temporary/LastTest.log
if [[ -f $log ]]; then
  echo "Slowest tests:"
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /^Test time = / { printf "%8.2f s  %s\n", $4, name }' "$log" |
    sort -rn | awk 'NR <= 10'
fi
exit "$status"
