#!/usr/bin/env bash
# Fuzzes fcreplay with libFuzzer (clang, ASan+UBSan).
#   tools/fuzz.sh [SECONDS] [TARGET]     default 60 seconds, target "module"
# Targets:
#   module  module loading and rendering (fuzz_module)
#   text    the module text form: --build on any text, and dump-build round
#           trips of modules (fuzz_text)
# The seed corpus is written by the module builder (fuzz_make_corpus) and joined
# by the kept regression inputs and the demo songs; the text target also gets
# their dumps and the demo songs' texts. New findings land in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
target=${2:-module}
case "$target" in
  module) dict=fuzz/module.dict ;;
  text) dict=fuzz/text.dict ;;
  *) echo "usage: tools/fuzz.sh [SECONDS] [module|text]" >&2; exit 2 ;;
esac

tools/install-deps.sh
cmake -S . -B build -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
cmake --build build --target fuzz_make_corpus fcreplay
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFCREPLAY_FUZZ=ON -DFCREPLAY_TESTS=OFF -DFCREPLAY_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target "fuzz_$target"

corpus=build-fuzz/corpus-$target
mkdir -p "$corpus" build-fuzz/findings
build/tests/fuzz_make_corpus "$corpus"
find fuzz/regressions examples -type f \( -name '*.fc' -o -name '*.smod' -o -path '*/regressions/*' \) \
  ! -name README -exec cp {} "$corpus"/ \; 2>/dev/null || true
if [ "$target" = text ]; then
  for module in "$corpus"/*; do
    case "$module" in *.txt) continue ;; esac
    build/fcreplay --dump "$module" -o "$module.txt" -f 2>/dev/null || true
  done
  cp examples/music/*.txt "$corpus"/
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"build-fuzz/fuzz/fuzz_$target" "$corpus" -dict="$dict" -max_len=65536 \
  -max_total_time="$seconds" -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
