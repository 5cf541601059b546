#!/usr/bin/env bash
# Fuzzes with libFuzzer (clang, ASan+UBSan) for a given time on one core.
#   tools/fuzz.sh [SECONDS] [TARGET]    default: 60 seconds, target "module"
# Targets: module  - module images through the library (load, details,
#                    damage, the length search, rendering, settings, seeks)
#          options - the program's command line and the escaping of names
#                    (no file is touched)
#          text    - the module text form: --build on any text, and dump and
#                    build round trips of modules
#          playlist - .m3u and .pls playlist files as the module list expands
#                    them (the first byte of an input chooses the kind)
# The module seed corpus is written by the module builder (fuzz_make_corpus)
# and joined by the kept regression inputs; the text target takes their dumps
# and the demo songs' texts besides. Findings land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
target=${2:-module}
case "$target" in
  module | options | text | playlist) ;;
  *) echo "usage: tools/fuzz.sh [SECONDS] [module|options|text|playlist]" >&2; exit 2 ;;
esac

tools/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFCREPLAY_FUZZ=ON -DFCREPLAY_TESTS=OFF -DFCREPLAY_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target "fuzz_$target"

corpus=build-fuzz/corpus-$target
mkdir -p "$corpus" build-fuzz/findings
extra=()
if [ "$target" = module ] || [ "$target" = text ]; then
  cmake -S . -B build -G Ninja -DFCREPLAY_WERROR=ON -DFCREPLAY_TESTS=ON >/dev/null
  cmake --build build --target fuzz_make_corpus fcreplay
  build/tests/fuzz_make_corpus "$corpus"
  find fuzz/regressions -type f ! -name README -exec cp {} "$corpus"/ \; 2>/dev/null || true
  extra=(-dict=fuzz/module.dict -max_len=65536)
  if [ "$target" = text ]; then
    for module in "$corpus"/*; do
      case "$module" in *.txt) continue ;; esac
      build/fcreplay --dump "$module" -o "$module.txt" -f 2>/dev/null || true
    done
    cp examples/music/*.txt "$corpus"/
    extra=(-dict=fuzz/text.dict -max_len=65536)
  fi
elif [ "$target" = playlist ]; then
  printf '0#EXTM3U\n#EXTINF:71,Dawn Patrol\nsongs/a.fc\r\n/abs/b.smod\nhttp://x/c.fc\nfile:///d.fc\ninner.m3u\n' \
    >"$corpus/seed-m3u"
  printf '1[playlist]\nFile1=a.fc\nTitle1=A\nFile2=https://x/b.fc\nNumberOfEntries=2\nVersion=2\n' \
    >"$corpus/seed-pls"
  # The skipped entries' messages would flood the log.
  extra=(-max_len=4096 -close_fd_mask=2)
else
  printf '%s\0' -o out.wav -t 2.5 song.fc >"$corpus/seed-render"
  printf '%s\0' --json --start=3 --solo 1,3-4 -- -odd.fc >"$corpus/seed-info"
  printf '%s\0' -f -o tr.wav --trace=tr.wav --seek 1:00 -l 2 song.fc >"$corpus/seed-trace"
  # Every long option of the parser's table as a word, so that options added
  # later are reached as soon as they are in the table.
  grep -o '"[a-z][a-z0-9-]*", \(true\|false\), Id::' src/cli/commandLine.cpp |
    cut -d'"' -f2 | sed 's/.*/"--&"\n"--&="/' >build-fuzz/options.dict
  extra=(-max_len=512 -dict=build-fuzz/options.dict)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
build-fuzz/fuzz/"fuzz_$target" "$corpus" "${extra[@]}" \
  -max_total_time="$seconds" -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
