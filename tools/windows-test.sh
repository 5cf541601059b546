#!/usr/bin/env bash
# Tests the Windows programs on Linux, under Wine:
#   1. the 64-bit unit tests (build-win64/tests/fcreplay_tests.exe);
#   2. offline renders (-o OUT.wav -t 20, and raw PCM on standard output) of
#      both demo songs and of modules made with the test kit, and of a demo
#      song with the mixing settings changed, which must be byte-identical to
#      the Linux program's; file names outside ASCII; the
#      refusals of file output (FLAC/Ogg, an existing file without -f); the
#      module text form and the tick trace, identical to the Linux program's;
#   3. playback through DirectSound, bounded with -t, into a PulseAudio null
#      sink started here (a sink with a sound card's clock that throws the
#      sound away), recorded from the sink's monitor; the program must exit 0
#      and be heard at the render's level, mostly the render's own frames
#      (tools/wine/captureCheck.py finds the recording's 10 ms blocks in the
#      offline render, bit for bit); the recording should reach the render's
#      end (within 0.3 s) and hold 90 % of its sound from where it starts,
#      else the check is inconclusive;
#   4. Escape and Ctrl-C in Wine's console (when tmux is there to give the
#      program a terminal): playback stops at once and the program exits 0.
# The 32-bit program is built and linked only: this kernel runs no 32-bit
# programs.
# Usage: tools/windows-test.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ ${1:-} != --no-build ]]; then
  tools/windows.sh
  # Test-only packages: the sound server, its recorder, tmux for the console.
  packages=(pulseaudio pulseaudio-utils tmux python3)
  missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}"
  fi
  # The Linux program and the module makers, for the reference renders.
  cmake -S . -B build -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
  cmake --build build --target fcreplay fcmake fuzz_make_corpus
fi

win=$root/build-win64/fcreplay.exe
lin=$root/build/fcreplay
work=$(mktemp -d)
pulse_pid=""
cleanup() {
  if [[ -n $pulse_pid ]]; then kill "$pulse_pid" 2>/dev/null || true; fi
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi
  tmux -L fcreplay-wine kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
pass() { echo "ok    $*"; passed=$((passed + 1)); }
fail() { echo "FAIL  $*"; failed=$((failed + 1)); }

# A Wine prefix and a home of its own; no display; no Mono or Gecko.
export HOME=$work/home WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

# The sound server: one null sink at 44100 Hz, reached through a socket of
# its own (PULSE_SERVER), so no other server on the machine is touched.
export PULSE_RUNTIME_PATH=$work/pulse PULSE_SERVER=unix:$work/pulse/native
mkdir -p "$PULSE_RUNTIME_PATH"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  --log-target=file:"$work/pulse.log" \
  -L "module-null-sink sink_name=fcreplay_capture rate=44100 channels=2 format=s16le" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" &
pulse_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "the sound server did not start:"; cat "$work/pulse.log"; exit 1; }

start=$SECONDS
wineboot -i >/dev/null 2>&1 || true
# Wine's own PulseAudio driver plays DirectSound's mix.
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d pulse /f >/dev/null
echo "Wine prefix ready ($((SECONDS - start)) s)"

# 0. Both programs need no DLLs beyond Windows' own.
for exe in build-win64/fcreplay.exe build-win32/fcreplay.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
    sort -u | tr '\n' ' ')
  extra=$(echo "$dlls" | tr ' ' '\n' | grep -v -x -E '(kernel32|user32|shell32|msvcrt|dsound)\.dll|' ||
    true)
  if [[ -z $extra ]]; then
    pass "$exe imports system DLLs only: $dlls"
  else
    fail "$exe needs $extra"
  fi
done

# 1. Unit tests.
start=$SECONDS
if (cd build-win64/tests && wine fcreplay_tests.exe --gtest_brief=1 >"$work/unit.log" 2>&1); then
  pass "unit tests under Wine: $(grep -E '^\[  PASSED  \]' "$work/unit.log") ($((SECONDS - start)) s)"
else
  cat "$work/unit.log"
  fail "unit tests under Wine"
fi

# 2. Offline renders.
start=$SECONDS
modules=(examples/music/dawnpatrol.fc examples/music/tidepool.smod)
build/tests/fcmake "$work/fcmake.fc"
build/tests/fuzz_make_corpus "$work/kit" >/dev/null
modules+=("$work/fcmake.fc" "$work/kit/smod-basic" "$work/kit/fc14-basic" "$work/kit/fc14-pack"
  "$work/kit/smod-jumps")
for module in "${modules[@]}"; do
  name=$(basename "$module")
  "$lin" -q --lenient -o "$work/$name.linux.wav" -t 20 "$module"
  if wine "$win" -q --lenient -o "$work/$name.windows.wav" -t 20 "$module" &&
    cmp -s "$work/$name.linux.wav" "$work/$name.windows.wav"; then
    pass "offline render of $name: byte-identical WAV"
  else
    fail "offline render of $name differs from the Linux render"
  fi
done
# The mixing settings, a start step, a fade and whole passes.
settings=("--stereo 40 -v 150" "-m 2 -s 1 --fade 3" "--solo 1,4 -v 400" "-l 1" "--model a500 --led"
  "--model a1200")
for i in "${!settings[@]}"; do
  # shellcheck disable=SC2086
  "$lin" -q -o "$work/set$i.linux.wav" -t 20 ${settings[$i]} examples/music/dawnpatrol.fc
  # shellcheck disable=SC2086
  if wine "$win" -q -o "$work/set$i.windows.wav" -t 20 ${settings[$i]} examples/music/dawnpatrol.fc &&
    cmp -s "$work/set$i.linux.wav" "$work/set$i.windows.wav"; then
    pass "offline render with ${settings[$i]}: byte-identical WAV"
  else
    fail "offline render with ${settings[$i]} differs from the Linux render"
  fi
done
"$lin" -q -o - -t 5 examples/music/tidepool.smod >"$work/linux.raw"
if wine "$win" -q -o - -t 5 examples/music/tidepool.smod >"$work/windows.raw" &&
  cmp -s "$work/linux.raw" "$work/windows.raw"; then
  pass "raw PCM on standard output: byte-identical"
else
  fail "raw PCM on standard output differs from the Linux program's"
fi
echo "  (renders: $((SECONDS - start)) s)"

# File names outside ASCII, for the module and for the output.
unicode_in="$work/Ünïcødé ♫ 音楽.fc"
unicode_out="$work/Ausgabe ✓ 出力.wav"
cp examples/music/dawnpatrol.fc "$unicode_in"
"$lin" -q -o "$work/unicode.linux.wav" -t 20 "$unicode_in"
if wine "$win" -q -o "$unicode_out" -t 20 "$unicode_in" &&
  cmp -s "$work/unicode.linux.wav" "$unicode_out"; then
  pass "non-ASCII module and output names"
else
  fail "non-ASCII module and output names"
fi

# The module text form and the tick trace: the same bytes as the Linux
# program's, the text built back into the module, existing files kept.
for module in examples/music/dawnpatrol.fc "$work/kit/fc14-pack"; do
  name=$(basename "$module")
  "$lin" --dump "$module" >"$work/$name.linux.txt"
  if wine "$win" --dump "$module" -o "$work/$name.windows.txt" &&
    cmp -s "$work/$name.linux.txt" "$work/$name.windows.txt" &&
    wine "$win" --build "$work/$name.windows.txt" -o "$work/$name.rebuilt" &&
    cmp -s "$module" "$work/$name.rebuilt"; then
    pass "--dump and --build of $name: the Linux text, the module's bytes back"
  else
    fail "--dump or --build of $name"
  fi
done
"$lin" -q -t 3 -o "$work/traced.linux.wav" --trace="$work/trace.linux.jsonl" examples/music/tidepool.smod
if wine "$win" -q -t 3 -o "$work/traced.windows.wav" --trace="$work/trace.windows.jsonl" \
  examples/music/tidepool.smod && cmp -s "$work/trace.linux.jsonl" "$work/trace.windows.jsonl"; then
  pass "--trace: the Linux program's trace"
else
  fail "--trace differs from the Linux program's"
fi
echo keep >"$work/existing.txt"
if ! wine "$win" --dump examples/music/dawnpatrol.fc -o "$work/existing.txt" 2>"$work/err.txt" &&
  grep -q "use -f" "$work/err.txt" && [[ $(cat "$work/existing.txt") == keep ]]; then
  pass "existing text kept without -f"
else
  fail "existing text not protected"
fi

# Refusals: FLAC/Ogg are the Linux program's; an existing file needs -f.
if ! wine "$win" -q -o "$work/out.flac" -t 1 examples/music/dawnpatrol.fc 2>"$work/err.txt" &&
  grep -q "Linux program only" "$work/err.txt" && [[ ! -e $work/out.flac ]]; then
  pass "FLAC output refused: $(head -1 "$work/err.txt" | tr -d '\r')"
else
  fail "FLAC output not refused clearly"
fi
echo keep >"$work/existing.wav"
if ! wine "$win" -q -o "$work/existing.wav" -t 1 examples/music/dawnpatrol.fc 2>"$work/err.txt" &&
  grep -q "use -f" "$work/err.txt" && [[ $(cat "$work/existing.wav") == keep ]]; then
  pass "existing output kept without -f"
else
  fail "existing output not protected"
fi

# 3. Playback through DirectSound, recorded from the null sink's monitor.
# Real-time sound needs the processor, and Wine's sound driver adds timing of
# its own: on a busy 2-core machine it drops the first part of the sound while
# its stream connects and leaves gaps where its mixer ran late (a native
# client recorded the same way gives the render whole). The playback must end
# with exit status 0 and be heard at the render's level, as the render's own
# frames, in every attempt; when the end is not reached or too much is
# missing after three attempts, the check is reported as inconclusive rather
# than failed.
play_check() { # MODULE SECONDS
  local module=$1 seconds=$2 name check=0
  name=$(basename "$module")
  "$lin" -q -o "$work/$name.ref.wav" -t "$seconds" "$module"
  for attempt in 1 2 3; do
    rm -f "$work/capture.raw"
    parec -d fcreplay_capture.monitor --raw --format=s16le --rate=44100 --channels=2 \
      --latency-msec=20 "$work/capture.raw" &
    local recorder=$! status=0 begin end took
    sleep 0.5
    begin=$(date +%s%N)
    wine "$win" -q -t "$seconds" "$module" </dev/null || status=$?
    end=$(date +%s%N)
    # The program's run, Wine's start included, in tenths of a second: it
    # cannot play the asked time in less.
    took=$(((end - begin) / 100000000))
    took="$((took / 10)).$((took % 10))"
    local short=0
    if (((end - begin) / 1000000 < seconds * 1000)); then short=1; fi
    sleep 0.5
    kill "$recorder"
    wait "$recorder" 2>/dev/null || true
    check=0
    python3 tools/wine/captureCheck.py "$work/capture.raw" "$work/$name.ref.wav" 0.3 || check=$?
    if [[ $status -eq 0 && $check -eq 0 && $short -eq 0 ]]; then
      pass "DirectSound playback of $name, -t $seconds (run took $took s)"
      return
    fi
    echo "  attempt $attempt of $name: exit status $status, run took $took s"
    if [[ $status -ne 0 || $check -eq 1 || $short -eq 1 ]]; then
      fail "DirectSound playback of $name"
      return
    fi
  done
  echo "inconclusive  DirectSound playback of $name: the render's sound at its level, timing off" \
    "(load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores)"
  inconclusive=$((inconclusive + 1))
}
inconclusive=0
start=$SECONDS
play_check examples/music/dawnpatrol.fc 8
play_check examples/music/tidepool.smod 8
echo "  (playback: $((SECONDS - start)) s)"

# 4. Escape and Ctrl-C in Wine's console, on a terminal that tmux provides.
console_stop() { # KEY DESCRIPTION
  local key=$1 what=$2
  rm -f "$work/exit.txt"
  tmux -L fcreplay-wine new-session -d -s play -x 120 -y 10 \
    "wine '$win' -t 60 examples/music/dawnpatrol.fc; echo \$? >'$work/exit.txt'"
  local i
  for i in $(seq 300); do
    tmux -L fcreplay-wine capture-pane -p -t play 2>/dev/null | grep -q 'step' && break
    sleep 0.1
  done
  sleep 1
  tmux -L fcreplay-wine send-keys -t play "$key"
  for i in $(seq 100); do [[ -e $work/exit.txt ]] && break; sleep 0.1; done
  if [[ -e $work/exit.txt && $(cat "$work/exit.txt") == 0 ]]; then
    pass "$what stops playback (exit 0 within $((i / 10)).$((i % 10)) s)"
  else
    fail "$what did not stop playback within 10 s"
  fi
  tmux -L fcreplay-wine kill-server 2>/dev/null || true
}
if command -v tmux >/dev/null; then
  console_stop Escape "Escape in the console"
  console_stop C-c "Ctrl-C in the console"
else
  echo "skip  Escape and Ctrl-C: no tmux"
fi

if ((inconclusive)); then echo "($inconclusive playback checks inconclusive: timing off under Wine)"; fi
echo "windows: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
