#!/usr/bin/env bash
# Fuzzes with libFuzzer (clang, ASan+UBSan), one target at a time on one core.
#   tools/fuzz.sh [SECONDS] [TARGET]     a short run: default 60 seconds of
#                                        "module"; the kept corpus is read,
#                                        not changed
#   tools/fuzz.sh --campaign TARGET=SECONDS ...
#                                        a campaign: each target in turn for
#                                        its time (niced), going on after a
#                                        finding, growing the kept corpus in
#                                        fuzz/corpus/TARGET/ (minimised with
#                                        -merge=1 at the end); reports inputs
#                                        and findings per target
# Targets: module  - module images through the library (load, details,
#                    damage, the length search, rendering, settings, seeks)
#          player  - the public API as a player uses it: a module and a
#                    program of calls in its last bytes (renders, stems,
#                    seeks, rate and model changes, searches), checking that
#                    a module that loads is probed above 0
#          options - the program's command line and the escaping of names
#                    (no file is touched)
#          text    - the module text form: --build on any text, and dump and
#                    build round trips of modules
#          playlist - .m3u and .pls playlist files as the module list expands
#                    them (the first byte of an input chooses the kind)
#          gstreamer - the fcreplaydec element in this process: a module
#                    pushed through it, with seeks, property changes and
#                    renegotiations (where GStreamer's development files are)
#          web     - the npm package in Node (web/test/fuzz.mjs): mutated
#                    modules through probe, load, render, seeks and settings,
#                    in rounds of 200 from seeded generators (no libFuzzer;
#                    its seeds are the demo songs, the package's test modules
#                    and the player target's kept corpus)
# The module seed corpus is written by the module builder (fuzz_make_corpus)
# and joined by the kept regression inputs; the text target takes their dumps
# and the demo songs' texts besides. Findings land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(module player options text playlist gstreamer web)

usage() {
  echo "usage: tools/fuzz.sh [SECONDS] [${targets[*]// /|}]" >&2
  echo "       tools/fuzz.sh --campaign TARGET=SECONDS ..." >&2
  exit 2
}
known() {
  local t
  for t in "${targets[@]}"; do [ "$t" = "$1" ] && return 0; done
  return 1
}

campaign=0
runs=()
if [ "${1:-}" = --campaign ]; then
  campaign=1
  shift
  [ $# -gt 0 ] || usage
  for run in "$@"; do
    known "${run%%=*}" && [[ ${run#*=} =~ ^[0-9]+$ ]] || usage
    runs+=("$run")
  done
else
  known "${2:-module}" && [[ ${1:-60} =~ ^[0-9]+$ ]] || usage
  runs=("${2:-module}=${1:-60}")
fi

tools/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFCREPLAY_FUZZ=ON -DFCREPLAY_TESTS=OFF \
  -DFCREPLAY_SANITIZE=address,undefined >/dev/null
mkdir -p build-fuzz/findings

# Writes the seeds of target $1 into folder $2 and sets `extra` to the
# target's own libFuzzer options.
seeds() {
  local target=$1 corpus=$2
  mkdir -p "$corpus"
  extra=()
  case "$target" in
    module | player | text | gstreamer)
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
      elif [ "$target" = gstreamer ]; then
        # A stall is reported by the target itself after a minute.
        extra+=(-timeout=300)
      fi
      ;;
    playlist)
      printf '0#EXTM3U\n#EXTINF:71,Dawn Patrol\nsongs/a.fc\r\n/abs/b.smod\nhttp://x/c.fc\nfile:///d.fc\ninner.m3u\n' \
        >"$corpus/seed-m3u"
      printf '1[playlist]\nFile1=a.fc\nTitle1=A\nFile2=https://x/b.fc\nNumberOfEntries=2\nVersion=2\n' \
        >"$corpus/seed-pls"
      # The skipped entries' messages would flood the log.
      extra=(-max_len=4096 -close_fd_mask=2)
      ;;
    options)
      printf '%s\0' -o out.wav -t 2.5 song.fc >"$corpus/seed-render"
      printf '%s\0' --json --start=3 --solo 1,3-4 -- -odd.fc >"$corpus/seed-info"
      printf '%s\0' -f -o tr.wav --trace=tr.wav --seek 1:00 -l 2 song.fc >"$corpus/seed-trace"
      # Every long option of the parser's table as a word, so that options
      # added later are reached as soon as they are in the table.
      grep -o '"[a-z][a-z0-9-]*", Value::' src/cli/optionTable.cpp |
        cut -d'"' -f2 | sed 's/.*/"--&"\n"--&="/' >build-fuzz/options.dict
      extra=(-max_len=512 -dict=build-fuzz/options.dict)
      ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
summary=()
total=0
# The web package: rounds of 200 inputs, each round from its own seed, until
# the time is used up (at least one round). Sets `inputs` and `findings`.
web_rounds() {
  local seconds=$1 log=$2 start base round=0
  start=$(date +%s)
  base=$((start % 100000 * 100))
  nice -n 19 tools/web.sh build >>"$log" 2>&1
  inputs=0 findings=0
  echo "web: seeds from $base" >>"$log"
  while [ "$round" = 0 ] || [ $(($(date +%s) - start)) -lt "$seconds" ]; do
    if (cd web && nice -n 19 node test/fuzz.mjs 200 $((base + round))) >>"$log" 2>&1; then
      inputs=$((inputs + 200))
    else
      findings=$((findings + 1))
      tail -2 "$log"
    fi
    round=$((round + 1))
  done
}

for run in "${runs[@]}"; do
  target=${run%%=*}
  seconds=${run#*=}
  if [ "$target" = web ]; then
    mkdir -p build-fuzz/campaign/web
    web_rounds "$seconds" build-fuzz/campaign/web/log
    line="web: $inputs inputs in $seconds s, $findings findings"
    echo "$line"
    summary+=("$line")
    total=$((total + inputs))
    [ "$campaign" = 1 ] || [ "$findings" = 0 ] || exit 1
    continue
  fi
  if ! cmake --build build-fuzz --target "fuzz_$target"; then
    echo "tools/fuzz.sh: fuzz_$target does not build here (for gstreamer: its development files)" >&2
    [ "$campaign" = 1 ] && { summary+=("$target: not built"); continue; }
    exit 1
  fi
  fuzzer=build-fuzz/fuzz/fuzz_$target
  seed=build-fuzz/seeds-$target
  rm -rf "$seed"
  seeds "$target" "$seed"
  kept=fuzz/corpus/$target
  if [ "$campaign" = 0 ]; then
    # The short run: new inputs go to a scratch folder; the kept corpus and
    # the seeds are read.
    corpus=build-fuzz/corpus-$target
    mkdir -p "$corpus"
    dirs=("$corpus" "$seed")
    [ -d "$kept" ] && dirs+=("$kept")
    "$fuzzer" "${dirs[@]}" "${extra[@]}" -max_total_time="$seconds" \
      -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
    continue
  fi

  # The campaign: on after a finding until the target's time is used up.
  work=build-fuzz/campaign/$target
  mkdir -p "$work/new" "$kept"
  log=$work/log
  : >"$log"
  inputs=0 findings=0 start=$(date +%s)
  while :; do
    left=$((seconds - ($(date +%s) - start)))
    [ "$left" -gt 0 ] || break
    status=0
    nice -n 19 "$fuzzer" "$work/new" "$kept" "$seed" "${extra[@]}" -max_total_time="$left" \
      -artifact_prefix=build-fuzz/findings/"$target"- -print_final_stats=1 >>"$log" 2>&1 ||
      status=$?
    # The inputs run: the final count, or the last progress line of a run
    # that stopped at a finding.
    n=$(grep -o -E 'stat::number_of_executed_units: [0-9]+|^#[0-9]+' "$log" | tail -1 |
      grep -o -E '[0-9]+$') || n=0
    inputs=$((inputs + n))
    echo "=== run ended, status $status, $n inputs" >>"$log"
    if [ "$status" != 0 ]; then
      findings=$((findings + 1))
      grep -m3 -E 'ERROR|fcreplaydec:|player:|module text:|Test unit written' "$log" | tail -3 || true
    fi
    [ "$findings" -lt 20 ] || break
  done
  # The kept corpus, minimised: what the old one, the seeds and the new
  # inputs reach, in as few inputs as reach it.
  rm -rf "$work/merged"
  mkdir -p "$work/merged"
  nice -n 19 "$fuzzer" -merge=1 "$work/merged" "$kept" "$work/new" "${extra[@]}" \
    >>"$log" 2>&1 || true
  if [ -n "$(ls -A "$work/merged")" ]; then
    rm -rf "$kept"
    mv "$work/merged" "$kept"
  fi
  # The texts grow long; the long ones (the demo songs' texts) come with
  # the seeds of every run, so the kept corpus takes texts up to 8 KiB.
  [ "$target" != text ] || find "$kept" -type f -size +8k -delete
  rm -rf "$work/new"
  elapsed=$(($(date +%s) - start))
  line="$target: $inputs inputs in $elapsed s, $findings findings, $(ls "$kept" | wc -l) kept inputs ($(du -sk --apparent-size "$kept" | cut -f1) KiB)"
  echo "$line"
  summary+=("$line")
  total=$((total + inputs))
done
if [ "$campaign" = 1 ]; then
  echo "Campaign of $(date -u +%F) at $(git rev-parse --short HEAD):"
  printf '  %s\n' "${summary[@]}"
  echo "  total: $total inputs"
fi
