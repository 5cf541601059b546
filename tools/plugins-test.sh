#!/usr/bin/env bash
# Checks the music player plug-ins headless, in the normal build:
#
#   GStreamer  gst-inspect-1.0 lists the element and the typefinder;
#              gst-typefind-1.0 names the demo songs audio/x-future-composer
#              and leaves a WAV, a MOD and a text file alone; decodebin's
#              sound equals `fcreplay -q -o - -l 1` byte for byte for the
#              demo songs and builder modules, the element's properties
#              sound as the program's options, its float output is the
#              16-bit one scaled; decodebin (and the element directly)
#              linked to elements that ask for 22050, 48000 or 96000 Hz
#              sound as `fcreplay -r RATE`; gst-discoverer-1.0 gives one pass's
#              duration to the millisecond, the codec and the title; seeks
#              to 30 s and to a track step's time sound as the program
#              started there (--seek, -s); a seek past the end ends the
#              stream; a segment seek loops without a gap; a table of seek
#              kinds (tools/gst-check.py --seek-kinds) through decodebin and
#              the element: refused seeks leave the stream as it was, a
#              start past a kept stop ends at once; gst-play-1.0 plays
#              three modules one after the other to the end; a non-module and
#              an empty file are errors, a truncated module a warning (an
#              error with strict=true); playbin plays two modules through the
#              private PulseAudio server of tools/soundservers-test.sh, and
#              the sink's monitor records the render (tools/pcmcompare.py).
#   Audacious  `audacious -H` (headless) with its file writer as the only
#              output plug-in, in a private prefix whose only input plug-in
#              is ours, writes each demo song as the program renders it; under
#              remote control (audtool, private session bus) it shows a
#              song's variant and length and seeks exactly.
#   VLC        cvlc (dummy interface, file writer as audio output, as the
#              user nobody), the plug-in loaded through VLC_PLUGIN_PATH from
#              the build folder: both demo songs (one under a name without a
#              module's extension) sound as `fcreplay -o - -l 1`,
#              --start-time 30.5 as --seek 30.5, the settings and
#              --input-repeat as the program's options; a playlist of two
#              modules plays both; libvlc's parse gives the length of
#              --json, the title and the description, and with
#              --fcreplay-repeat 2 the passes are three chapters; a
#              truncated module plays and its damage is in VLC's messages; a
#              text file named .fc and a 200-byte stub are left to others.
#
# Usage: tools/plugins-test.sh [--built] [BUILD_DIR]   (default: build)
# --built: the build folder is built already (as when ctest runs the script,
# see plugins/CMakeLists.txt); nothing is installed, configured or built.
set -euo pipefail
cd "$(dirname "$0")/.."
built=0
if [[ ${1:-} == --built ]]; then
  built=1
  shift
fi
build=${1:-build}
python=/usr/bin/python3 # Debian's, which has the GObject bindings

say() { echo "plugins-test: $*"; }
failures=0
pass() { say "ok   $*"; }
fail() {
  say "FAIL $*"
  failures=$((failures + 1))
}

if ((!built)); then
  # The sound server of the playbin check (as tools/soundservers-test.sh).
  missing=()
  for p in pulseaudio pulseaudio-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
      >/dev/null
  fi
  tools/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
  cmake --build "$build" --target fcreplay fcreplay_shared fcmake fuzz_make_corpus gstfcreplay \
    fcreplay_audacious fcreplay_vlc
fi
build=$(realpath "$build")
fcreplay=$build/fcreplay
export GST_PLUGIN_PATH=$build/plugins/gstreamer
# A registry of its own, so that a stale one never hides the build's plug-in.
work=$(mktemp -d /tmp/fcreplay-plugins.XXXXXX)
pids=() # servers and recorders, stopped by their process ids
stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
export GST_REGISTRY=$work/gst-registry.bin

demos=(examples/music/dawnpatrol.fc examples/music/tidepool.smod)
"$build/tests/fcmake" "$work/fcmake.fc"
"$build/tests/fuzz_make_corpus" "$work/kit" >/dev/null
modules=("${demos[@]}" "$work/fcmake.fc" "$work/kit/smod-basic" "$work/kit/fc14-basic"
  "$work/kit/fc14-pack")
for m in "${modules[@]}"; do
  "$fcreplay" -q -o - -l 1 "$m" >"$work/$(basename "$m").raw"
done

# --- GStreamer: the plug-in and the typefinder --------------------------------
inspect=$(gst-inspect-1.0 fcreplay 2>&1 || true)
if grep -q "fcreplaydec: Future Composer module player" <<<"$inspect" &&
  grep -q "audio/x-future-composer: fc, fc13, fc14, smod" <<<"$inspect"; then
  pass "gst-inspect-1.0 fcreplay lists the element and the typefinder"
else
  echo "$inspect"
  fail "gst-inspect-1.0 fcreplay"
fi

for m in "${demos[@]}"; do
  # Under another name, so that only the content counts.
  cp "$m" "$work/song.bin"
  found=$(gst-typefind-1.0 "$work/song.bin" 2>&1 || true)
  if [[ $found == *" - audio/x-future-composer" ]]; then
    pass "gst-typefind-1.0: $(basename "$m") is audio/x-future-composer"
  else
    fail "gst-typefind-1.0 on $(basename "$m"): $found"
  fi
done
"$fcreplay" -q -t 1 -o "$work/other.wav" "${demos[0]}"
# A ProTracker module: title, 31 sample headers, the order list and "M.K." at
# 1080, then one empty pattern.
"$python" - "$work/other.mod" <<'EOF'
import sys
head = b"song".ljust(20, b"\0")
for i in range(31):
    head += b"sample".ljust(22, b"\0") + bytes([0, 0, 0, 64, 0, 0, 0, 1])
head += bytes([1, 127]) + bytes(128) + b"M.K."
open(sys.argv[1], "wb").write(head + bytes(1024))
EOF
cp README.md "$work/other.txt"
# A tag without the 0 byte behind it is no module.
printf 'SMOD!%01000d' 0 >"$work/other.smod"
for f in other.wav other.mod other.txt other.smod; do
  found=$(gst-typefind-1.0 "$work/$f" 2>&1 || true)
  if [[ $found == *future-composer* ]]; then
    fail "gst-typefind-1.0 claims $f: $found"
  else
    pass "gst-typefind-1.0 leaves $f alone (${found##* - })"
  fi
done

# --- GStreamer: the sound ------------------------------------------------------
for m in "${modules[@]}"; do
  name=$(basename "$m")
  if gst-launch-1.0 -q filesrc location="$m" ! decodebin ! audioconvert ! \
    audio/x-raw,format=S16LE,rate=44100,channels=2 ! filesink location="$work/$name.gst" &&
    cmp -s "$work/$name.gst" "$work/$name.raw"; then
    pass "decodebin's sound of $name equals fcreplay -l 1 ($(stat -c %s "$work/$name.raw") bytes)"
  else
    fail "decodebin's sound of $name differs from fcreplay -l 1"
  fi
done

# The properties: the same settings as the program's options.
m=$work/fcmake.fc
"$fcreplay" -q -o - -l 2 --model a500 --led --stereo 50 -v 150 -m 1 "$m" >"$work/settings.raw"
if gst-launch-1.0 -q filesrc location="$m" ! fcreplaydec repeat-count=1 model=a500 led=true \
  stereo=50 volume=150 mute-mask=1 ! filesink location="$work/settings.gst" &&
  cmp -s "$work/settings.gst" "$work/settings.raw"; then
  pass "fcreplaydec repeat-count=1 model=a500 led=true stereo=50 volume=150 mute-mask=1 sounds as fcreplay -l 2 --model a500 --led --stereo 50 -v 150 -m 1"
else
  fail "fcreplaydec's properties differ from the program's options"
fi

# Other output rates, asked for by the elements after decodebin (which links
# its pad to a peer that wants another rate than the first caps' 44100 Hz,
# and the element renegotiates) and by the element's own peer: the program's
# render at that rate. wavenc writes the same header as the program, the
# RIFF size aside, and the title in a LIST chunk after the data: the files
# are compared up to the data's end, without the RIFF size.
m=${demos[1]}
name=$(basename "$m")
for rate in 22050 48000 96000; do
  "$fcreplay" -q -r $rate -l 1 -o "$work/$name.$rate.wav" "$m"
  size=$(stat -c %s "$work/$name.$rate.wav")
  if gst-launch-1.0 -q filesrc location="$m" ! decodebin ! audioconvert ! audio/x-raw,rate=$rate ! \
    wavenc ! filesink location="$work/$name.$rate.gst.wav" &&
    cmp -s <(head -c "$size" "$work/$name.$rate.gst.wav" | tail -c +9) \
      <(tail -c +9 "$work/$name.$rate.wav"); then
    pass "decodebin ! audioconvert ! audio/x-raw,rate=$rate ! wavenc writes $name as fcreplay -r $rate -l 1 ($size bytes)"
  else
    fail "decodebin at $rate Hz differs from fcreplay -r $rate -l 1"
  fi
done
# uridecodebin and playbin link the same way (playbin with a sink that asks
# for 48000 Hz).
"$fcreplay" -q -r 48000 -l 1 -o - "$m" >"$work/$name.48k"
if gst-launch-1.0 -q uridecodebin uri="file://$(realpath "$m")" ! audioconvert ! \
  audio/x-raw,format=S16LE,rate=48000 ! filesink location="$work/$name.uri48k" &&
  cmp -s "$work/$name.uri48k" "$work/$name.48k"; then
  pass "uridecodebin at 48000 Hz sounds as fcreplay -r 48000 -l 1 renders $name"
else
  fail "uridecodebin at 48000 Hz"
fi
if gst-launch-1.0 -q playbin uri="file://$(realpath "$m")" \
  audio-sink="audioconvert ! audio/x-raw,format=S16LE,rate=48000 ! filesink location=$work/$name.play48k" &&
  cmp -s "$work/$name.play48k" "$work/$name.48k"; then
  pass "playbin with a sink at 48000 Hz sounds as fcreplay -r 48000 -l 1 renders $name"
else
  fail "playbin with a sink at 48000 Hz"
fi
m=${demos[0]}
name=$(basename "$m")
"$fcreplay" -q -r 48000 -l 1 -o - "$m" >"$work/$name.48k"
if gst-launch-1.0 -q filesrc location="$m" ! fcreplaydec ! \
  audio/x-raw,format=S16LE,rate=48000,channels=2 ! filesink location="$work/$name.48k.gst" &&
  cmp -s "$work/$name.48k.gst" "$work/$name.48k"; then
  pass "fcreplaydec at 48000 Hz sounds as fcreplay -r 48000 -l 1 renders $name"
else
  fail "fcreplaydec at 48000 Hz"
fi

# The float output: every sample the 16-bit one / 32768.
m=${demos[1]}
name=$(basename "$m")
if gst-launch-1.0 -q filesrc location="$m" ! fcreplaydec ! audio/x-raw,format=F32LE ! \
  filesink location="$work/$name.f32" &&
  "$python" - "$work/$name.f32" "$work/$name.raw" <<'EOF'; then
import array, sys
floats = array.array("f", open(sys.argv[1], "rb").read())
ints = array.array("h", open(sys.argv[2], "rb").read())
sys.exit(0 if len(floats) == len(ints) and all(f * 32768 == i for f, i in zip(floats, ints)) else 1)
EOF
  pass "fcreplaydec's float output of $name is the 16-bit render / 32768"
else
  fail "fcreplaydec's float output of $name"
fi

for m in "${demos[@]}"; do
  name=$(basename "$m")
  frames=$("$fcreplay" --info "$m" | sed -n 's/^Duration:.*ticks, \([0-9]*\) frames.*/\1/p')
  expected_ms=$((frames * 1000 / 44100))
  report=$(gst-discoverer-1.0 -v "$m" 2>&1 || true)
  duration=$(sed -n 's/^ *Duration: \([0-9:.]*\)$/\1/p' <<<"$report" | head -1)
  got_ms=$(awk -F: '{ printf "%d", ($1 * 3600 + $2 * 60 + $3) * 1000 + 0.0005 }' <<<"$duration")
  codec=$([[ $name == *.smod ]] && echo SMOD || echo FC14)
  if [[ $got_ms == "$expected_ms" ]] && grep -q "audio codec: Future Composer ($codec)" <<<"$report" &&
    grep -q "title: ${name%.*}$" <<<"$report"; then
    pass "gst-discoverer-1.0 $name: $duration, codec and title"
  else
    echo "$report"
    fail "gst-discoverer-1.0 $name: $duration (expected $expected_ms ms)"
  fi
done

# --- GStreamer: seeks ----------------------------------------------------------
for m in "${demos[@]}"; do
  name=$(basename "$m")
  "$fcreplay" -q -o - -l 1 --seek 30 "$m" >"$work/$name.at30"
  if "$python" tools/gst-check.py "$m" "$work/$name.gst30" --time 30 &&
    cmp -s "$work/$name.gst30" "$work/$name.at30"; then
    pass "seek to 30 s in $name sounds as fcreplay --seek 30"
  else
    fail "seek to 30 s in $name"
  fi
  "$fcreplay" -q -o - -l 1 -s 5 "$m" >"$work/$name.step5"
  if "$python" tools/gst-check.py "$m" "$work/$name.gststep5" --step 5 \
    --library "$build/libfcreplay.so" >/dev/null &&
    cmp -s "$work/$name.gststep5" "$work/$name.step5"; then
    pass "seek to track step 5's time in $name sounds as fcreplay -s 5"
  else
    fail "seek to track step 5's time in $name"
  fi
  if "$python" tools/gst-check.py "$m" "$work/$name.past" --time 3600 &&
    [[ ! -s "$work/$name.past" ]]; then
    pass "a seek past the end of $name ends the stream"
  else
    fail "a seek past the end of $name"
  fi
done
# Every kind of seek, and refused ones, acting on what the pipeline reports:
# through decodebin and the element linked directly (tools/gst-check.py
# --seek-kinds lists the cases).
m=${demos[0]}
name=$(basename "$m")
for via in decodebin element; do
  if out=$(timeout 300 "$python" tools/gst-check.py "$m" "$work/$name.raw" --seek-kinds --via $via 2>&1); then
    pass "seek kinds through $via: $(grep -c '^ok' <<<"$out") cases"$'\n'"$out"
  else
    echo "$out"
    fail "seek kinds through $via"
  fi
done
m=${demos[0]}
name=$(basename "$m")
if "$python" tools/gst-check.py "$m" "$work/loop" --segment-loop &&
  cat "$work/$name.raw" "$work/$name.raw" | cmp -s - "$work/loop"; then
  pass "a segment seek loops $name twice without a gap"
else
  fail "segment seek looping $name"
fi

# --- GStreamer: a playlist, and faults -----------------------------------------
playlist=("$work/fcmake.fc" "$work/kit/smod-basic" "${demos[1]}")
if out=$(timeout 120 gst-play-1.0 --audiosink=fakesink "${playlist[@]}" 2>&1) &&
  [[ $(grep -c "^Now playing" <<<"$out") == 3 ]] && grep -q "Reached end of play list" <<<"$out"; then
  pass "gst-play-1.0 plays three modules one after the other to the end"
else
  echo "$out"
  fail "gst-play-1.0 with three modules"
fi

head -c 15000 "${demos[0]}" >"$work/truncated.fc"
: >"$work/empty.fc"
check_messages() { # FILE EXPECTED [--strict]
  local file=$1 expected=$2
  shift 2
  local got
  got=$("$python" tools/gst-check.py "$file" --messages "$@" 2>&1 || true)
  if grep -q -- "$expected" <<<"$got"; then
    pass "$(basename "$file") $*: $(head -1 <<<"$got")"
  else
    echo "$got"
    fail "$(basename "$file") $*: expected $expected"
  fi
}
check_messages "$work/other.txt" "^error: This is not a Future Composer module"
check_messages "$work/empty.fc" "^error: No module"
check_messages "$work/truncated.fc" "^eos" # after the warning
check_messages "$work/truncated.fc" "^warning: The module is truncated"
check_messages "$work/truncated.fc" "^error: The module is truncated" --strict
if out=$(timeout 60 gst-launch-1.0 -q filesrc location="$work/other.txt" ! decodebin ! fakesink 2>&1); then
  fail "decodebin played a text file"
else
  pass "decodebin refuses a text file: $(grep -m1 ERROR <<<"$out")"
fi

# --- GStreamer: playbin through a sound server -----------------------------------
# The whole of two short modules, played by playbin (autoaudiosink picks
# pulsesink) while the sink's monitor is recorded.
if ((built)); then
  # Under ctest the machine is busy with the other tests in parallel; a sound
  # server delayed then shows as a defect that is not the element's. The
  # check runs in the script's own run (.ci/run), alone.
  say "skip playbin through PulseAudio: run by tools/plugins-test.sh on its own"
elif command -v pulseaudio >/dev/null && command -v parec >/dev/null; then
  source tools/pulseaudio-private.sh
  if start_private_pulseaudio "$work/pulse"; then
    # play_recorded MODULE: one attempt; the capture in $work/capture.wav.
    play_recorded() {
      local m=$1 status=0
      rm -f "$work/capture.wav"
      env "${pa_env[@]}" parec --device=nul.monitor --format=s16le --rate=44100 --channels=2 \
        --latency-msec=250 --file-format=wav "$work/capture.wav" &
      pids+=($!)
      sleep 1
      env "${pa_env[@]}" timeout 60 gst-launch-1.0 -q playbin uri="file://$m" >"$work/playbin.log" 2>&1 ||
        status=$?
      sleep 1
      kill -INT "${pids[-1]}" 2>/dev/null || true
      wait "${pids[-1]}" 2>/dev/null || true
      unset 'pids[${#pids[@]}-1]'
      ((status == 0)) && "$python" tools/pcmcompare.py "$work/$(basename "$m").raw" \
        "$work/capture.wav" >"$work/compare.log" 2>&1
    }
    for m in "$work/fcmake.fc" "$work/kit/smod-basic"; do
      name=$(basename "$m")
      # A loaded machine can delay the server by a block (a short gap in the
      # recording), as in tools/soundservers-test.sh: one repeat.
      if play_recorded "$m" || play_recorded "$m"; then
        pass "playbin plays $name through PulseAudio as fcreplay -l 1 renders it"
      else
        cat "$work/playbin.log" "$work/compare.log"
        fail "playbin through PulseAudio with $name"
      fi
    done
  else
    fail "the private PulseAudio server did not start"
  fi
  stop_all
else
  # (tools/install-deps.sh leaves the sound server out: Debian's pulseaudio
  # would replace a desktop's PipeWire. The script's own run installs it.)
  fail "no PulseAudio server (pulseaudio, parec) for the playbin check"
fi

# --- Audacious ------------------------------------------------------------------
# Audacious finds its plug-ins beside its binary (../lib/<arch>/audacious
# from bin/): a private prefix holds a copy of the binary, our input plug-in
# and the file writer, chosen in the plug-in registry as the output. The file
# writer writes 16-bit WAV files into a folder.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
aud=$work/audacious
plugdir=$aud/usr/lib/$multiarch/audacious
mkdir -p "$aud/usr/bin" "$plugdir/Input" "$plugdir/Output" "$aud/usr/share" "$aud/out"
cp "$(command -v audacious)" "$aud/usr/bin/audacious"
ln -s /usr/share/audacious "$aud/usr/share/audacious"
ln -s "$build/plugins/audacious/fcreplay.so" "$plugdir/Input/fcreplay.so"
writer=$plugdir/Output/filewriter.so
ln -s "/usr/lib/$multiarch/audacious/Output/filewriter.so" "$writer"
for m in "${demos[@]}"; do
  name=$(basename "$m")
  home=$aud/home-$name
  mkdir -p "$home/config/audacious"
  cat >"$home/config/audacious/config" <<EOF
[audacious]
output_bit_depth=16

[filewriter]
file_path=file://$aud/out
fileext=0
filenamefromtags=FALSE
use_suffix=FALSE
save_original=FALSE
prependnumber=FALSE
EOF
  cat >"$home/config/audacious/plugin-registry" <<EOF
format 11
output $writer
stamp $(stat -L -c %Y "$writer")
version 48
flags 0
name FileWriter Plugin
domain audacious-plugins
priority 10
about 1
config 1
enabled 1
EOF
  # Under a name without the module's extension: recognised by content.
  cp "$m" "$aud/song-$name"
  rm -f "$aud/out/"*
  (cd "$aud" && env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    timeout 120 "$aud/usr/bin/audacious" -H -q "$aud/song-$name" >"$aud/log" 2>&1) || true
  wav=$(ls "$aud/out/"*.wav 2>/dev/null | head -1)
  if [[ -n $wav ]] && tail -c +45 "$wav" | cmp -s - "$work/$name.raw"; then
    pass "audacious -H writes $name as fcreplay -l 1 renders it"
  else
    cat "$aud/log"
    fail "audacious -H with $name (${wav:-no file written})"
  fi
done

# The file's details and a seek, through Audacious' remote control (audtool)
# on a private session bus. Twenty passes make the song long enough that the
# seek to 30 s lands before its end; playback is stopped soon after, and the
# sound from the seek on must equal `fcreplay --seek 30`.
m=${demos[0]}
name=$(basename "$m")
home=$aud/home-remote
mkdir -p "$home/config/audacious"
sed 's/^\[audacious\]$/[fcreplay]\npasses=20\n\n[audacious]/' "$aud/home-$name/config/audacious/config" \
  >"$home/config/audacious/config"
cp "$aud/home-$name/config/audacious/plugin-registry" "$home/config/audacious/"
remote_env=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
  XDG_CACHE_HOME="$home/cache" DBUS_SESSION_BUS_ADDRESS="unix:path=$aud/bus")
audtool_() { env "${remote_env[@]}" audtool "$@"; }
tuple_codec() { [[ -n $(audtool_ playlist-tuple-data codec 1) ]]; }
source tools/pulseaudio-private.sh # wait_for
rm -f "$aud/out/"*
dbus-daemon --session --nofork --nopidfile --address="unix:path=$aud/bus" >"$aud/dbus.log" 2>&1 &
pids+=($!)
if wait_for "the session bus" test -S "$aud/bus"; then
  env "${remote_env[@]}" "$aud/usr/bin/audacious" -H >"$aud/log" 2>&1 &
  pids+=($!)
fi
if wait_for "Audacious" audtool_ version && audtool_ playlist-addurl "file://$aud/song-$name" &&
  wait_for "the file's details" tuple_codec; then
  codec=$(audtool_ playlist-tuple-data codec 1)
  length=$(audtool_ playlist-tuple-data length 1)
  expected=$("$python" - "$build/libfcreplay.so" "$m" <<'EOF'
import ctypes, sys
class Length(ctypes.Structure):
    _fields_ = [("ends", ctypes.c_int32), ("ticks", ctypes.c_uint32),
                ("frames", ctypes.c_uint64), ("seconds", ctypes.c_double)]
lib = ctypes.CDLL(sys.argv[1])
lib.fcreplay_create_from_file.restype = ctypes.c_void_p
lib.fcreplay_create_from_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
lib.fcreplay_get_duration.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.POINTER(Length)]
player = lib.fcreplay_create_from_file(sys.argv[2].encode(), None)
length = Length()
lib.fcreplay_get_duration(player, 20, 3600, ctypes.byref(length))
print(length.frames * 1000 // 44100)
EOF
)
  if [[ $codec == "Future Composer (FC14)" && $length == "$expected" ]]; then
    pass "Audacious shows $name as $codec, $length ms for twenty passes"
  else
    fail "Audacious' details of $name: codec \"$codec\", length $length (expected $expected)"
  fi
  audtool_ playback-play
  audtool_ playback-seek 30
  sleep 1
  audtool_ playback-stop
  audtool_ shutdown || true
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[${#pids[@]}-1]'
  # What was written: the song from its start up to the seek (however far the
  # plug-in got before the seek reached it), then the song from 30 s on.
  "$fcreplay" -q -o - -t 300 "$m" >"$work/$name.from0"
  "$fcreplay" -q -o - -t 60 --seek 30 "$m" >"$work/$name.from30"
  wav=$(ls "$aud/out/"*.wav 2>/dev/null | head -1)
  if [[ -n $wav ]] && "$python" - "$wav" "$work/$name.from0" "$work/$name.from30" <<'EOF'; then
import sys
written = open(sys.argv[1], "rb").read()[44:]
from0 = open(sys.argv[2], "rb").read()
from30 = open(sys.argv[3], "rb").read()
same, block = 0, 65536
while block:
    while written[same:same + block] == from0[same:same + block] and \
            same + block <= min(len(written), len(from0)):
        same += block
    block //= 2
# The seek point: where the start's render stops matching (a few frames
# earlier if the sound after the seek happens to begin as the start's
# continuation does).
for split in range(same - same % 4, max(-1, same - same % 4 - 64), -4):
    after = written[split:split + len(from30)]
    if len(after) >= 44100 * 4 and after == from30[:len(after)]:
        print(f"seek after {split // 4} frames from the start; then {len(after) // 4} frames as rendered")
        sys.exit(0)
print(f"{len(written) // 4} frames written, the first {same // 4} as from the start;"
      " not the render from 30 s after them")
sys.exit(1)
EOF
    pass "Audacious' sound after a seek to 30 s in $name equals fcreplay --seek 30"
  else
    cat "$aud/log"
    fail "Audacious' seek to 30 s in $name"
  fi
else
  cat "$aud/log" "$aud/dbus.log" 2>/dev/null || true
  fail "Audacious under remote control did not come up"
fi
stop_all

# --- VLC --------------------------------------------------------------------------
# cvlc with the dummy interface and the file writer (afile) as its audio
# output, as the user nobody (VLC refuses root) in a folder nobody owns, the
# plug-in loaded from the build folder through VLC_PLUGIN_PATH. VLC plays in
# real time, so the runs go side by side; each writes a WAV file (a 44-byte
# header, then the samples) and its messages (-vv). VLC's own stages between
# the demuxer and the file, at their defaults -- the raw PCM decoder (araw),
# the software volume at 100 % (integer_mixer), 16-bit to float (x / 32768),
# the time-stretch filter at rate 1 (scaletempo), float back to 16 bits and
# the resampler at 44100 Hz in and out ("ugly") -- pass the samples through
# unchanged: the files are compared with the program's render sample for
# sample.
vlcdir=$work/vlc
if ((built)) && [[ ! -e $build/plugins/vlc/libfcreplay_plugin.so ]]; then
  # A build without VLC's development files (the CI's own run installs them).
  say "skip VLC: no plug-in in $build/plugins/vlc"
elif [[ ! -e $build/plugins/vlc/libfcreplay_plugin.so ]] || ! command -v cvlc >/dev/null; then
  fail "no VLC plug-in in $build/plugins/vlc or no cvlc (libvlccore-dev, vlc-bin, vlc-plugin-base)"
else
  as_nobody=()
  if ((EUID == 0)); then
    as_nobody=(runuser -u nobody --)
    chmod 711 "$work"
  fi
  mkdir -p "$vlcdir/home"
  ((EUID == 0)) && chown nobody "$vlcdir" "$vlcdir/home"
  plugin_dir=$build/plugins/vlc
  if ! "${as_nobody[@]}" test -r "$plugin_dir/libfcreplay_plugin.so"; then
    # A build folder that nobody cannot read: a copy of the build's plug-in.
    mkdir -p "$vlcdir/plugin" && cp "$plugin_dir/libfcreplay_plugin.so" "$vlcdir/plugin/"
    plugin_dir=$vlcdir/plugin
  fi
  vlc_env=(env HOME="$vlcdir/home" XDG_CONFIG_HOME="$vlcdir/home/config"
    XDG_CACHE_HOME="$vlcdir/home/cache" XDG_DATA_HOME="$vlcdir/home/data"
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent VLC_PLUGIN_PATH="$plugin_dir")
  # The files, readable by nobody; a module under a name without a module's
  # extension, a text file under one, a truncated module and a stub.
  cp "${demos[0]}" "$vlcdir/dawnpatrol.fc"
  cp "${demos[1]}" "$vlcdir/mod.song"
  cp "$work/fcmake.fc" "$vlcdir/fcmake.fc"
  cp "$work/kit/smod-basic" "$vlcdir/basic.song"
  cp "$work/truncated.fc" "$vlcdir/truncated.fc"
  cp README.md "$vlcdir/notes.fc"
  head -c 200 "${demos[0]}" >"$vlcdir/stub.fc"
  cp tools/vlc-check.py "$vlcdir/"
  chmod 644 "$vlcdir"/*.fc "$vlcdir"/*.song "$vlcdir/vlc-check.py"
  vlc_pids=()
  vlc_play() { # TAG FILE... [OPTION...]: cvlc in the background, to TAG.wav and TAG.log
    local tag=$1
    shift
    (cd "$vlcdir" && "${as_nobody[@]}" "${vlc_env[@]}" timeout 300 cvlc -I dummy -vv \
      --play-and-exit -A afile --audiofile-file="$vlcdir/$tag.wav" "$@" \
      >"$vlcdir/$tag.log" 2>&1
    echo $? >"$vlcdir/$tag.status") &
    vlc_pids+=($!)
  }
  vlc_play dawnpatrol "$vlcdir/dawnpatrol.fc"
  vlc_play song "$vlcdir/mod.song"
  vlc_play start "$vlcdir/dawnpatrol.fc" --start-time 30.5
  vlc_play settings "$vlcdir/fcmake.fc" --fcreplay-model a500 --fcreplay-led --fcreplay-stereo 50 \
    --fcreplay-repeat 1 --input-repeat 1
  vlc_play truncated "$vlcdir/truncated.fc"
  vlc_play playlist "$vlcdir/fcmake.fc" "$vlcdir/basic.song"
  vlc_play notes "$vlcdir/notes.fc"
  vlc_play stub "$vlcdir/stub.fc"
  # Meanwhile: what VLC's playlist shows (libvlc's parse, with our demuxer).
  for f in dawnpatrol.fc mod.song; do
    m=$vlcdir/$f
    frames=$("$fcreplay" --json "$m" | sed -n 's/.*"duration":{[^}]*"frames":\([0-9]*\).*/\1/p')
    seconds=$("$fcreplay" --json "$m" | sed -n 's/.*"duration":{[^}]*"seconds":\([0-9.]*\)}.*/\1/p')
    variant=$([[ $f == mod.song ]] && echo SMOD || echo FC14)
    steps=$("$fcreplay" --json "$m" | sed -n 's/.*"trackSteps":\([0-9]*\).*/\1/p')
    got=$(cd "$vlcdir" && "${as_nobody[@]}" "${vlc_env[@]}" timeout 120 "$python" \
      vlc-check.py "$m" 2>&1 || true)
    if grep -qx "duration_ms=$((frames * 1000 / 44100))" <<<"$got" &&
      grep -qx "title=${f%.*}" <<<"$got" &&
      grep -qx "description=Future Composer ($variant), $steps track steps" <<<"$got"; then
      pass "VLC shows $f as $(grep ^description= <<<"$got" | cut -d= -f2-), $(grep ^duration_ms= <<<"$got" | cut -d= -f2) ms (--json: $seconds s)"
    else
      echo "$got"
      fail "VLC's length, title or description of $f (--json: $frames frames)"
    fi
  done
  # The passes as chapters: three with --fcreplay-repeat 2, and a jump to
  # the last plays from the third pass's start.
  m=$vlcdir/dawnpatrol.fc
  two_passes_ms=$(($("$fcreplay" -q -o - -l 2 "$m" | wc -c) / 4 * 1000 / 44100))
  got=$(cd "$vlcdir" && "${as_nobody[@]}" "${vlc_env[@]}" timeout 120 "$python" \
    vlc-check.py "$m" --chapters --fcreplay-repeat 2 -A dummy 2>&1 || true)
  time_ms=$(sed -n 's/^time_ms=//p' <<<"$got")
  time_ms=${time_ms:-0}
  if grep -qx "chapters=3" <<<"$got" && grep -qx "chapter=2" <<<"$got" &&
    ((time_ms >= two_passes_ms && time_ms < two_passes_ms + 5000)); then
    pass "--fcreplay-repeat 2: VLC lists 3 chapters (the passes); the jump to the third plays from ${time_ms} ms (two passes: $two_passes_ms ms)"
  else
    echo "$got"
    fail "the passes as VLC's chapters (two passes: $two_passes_ms ms)"
  fi
  for pid in "${vlc_pids[@]}"; do
    wait "$pid" || true
  done
  vlc_ran() { # TAG: cvlc ended by itself (status 0) and used the plug-in
    [[ $(cat "$vlcdir/$1.status" 2>/dev/null) == 0 ]] &&
      grep -q 'using demux module "fcreplay"' "$vlcdir/$1.log"
  }
  vlc_sound() { # TAG RAW: the WAV file's samples equal RAW
    [[ -s $vlcdir/$1.wav ]] && tail -c +45 "$vlcdir/$1.wav" | cmp -s - "$2"
  }
  "$fcreplay" -q -o - -l 1 --seek 30.5 "${demos[0]}" >"$work/dawnpatrol.at30.5"
  "$fcreplay" -q -o - -l 2 --model a500 --led --stereo 50 "$work/fcmake.fc" >"$work/settings2.raw"
  cat "$work/settings2.raw" "$work/settings2.raw" >"$work/settings.vlc.raw"
  "$fcreplay" -q -o - -l 1 "$work/truncated.fc" >"$work/truncated.raw" 2>/dev/null
  checks=(
    "dawnpatrol|$work/dawnpatrol.fc.raw|cvlc -A afile plays dawnpatrol.fc as fcreplay -o - -l 1 renders it"
    "song|$work/tidepool.smod.raw|cvlc plays tidepool.smod named mod.song (recognised by content) as fcreplay -l 1"
    "start|$work/dawnpatrol.at30.5|cvlc --start-time 30.5 sounds as fcreplay --seek 30.5"
    "settings|$work/settings.vlc.raw|--fcreplay-model a500 --fcreplay-led --fcreplay-stereo 50 --fcreplay-repeat 1 --input-repeat 1 sounds as fcreplay -l 2 --model a500 --led --stereo 50, twice"
    "truncated|$work/truncated.raw|a truncated module plays as the program plays it"
  )
  for check in "${checks[@]}"; do
    IFS='|' read -r tag raw what <<<"$check"
    if vlc_ran "$tag" && vlc_sound "$tag" "$raw"; then
      pass "$what ($(($(stat -c %s "$raw") / 4)) frames)"
    else
      grep -i -E "fcreplay|error" "$vlcdir/$tag.log" | tail -20
      fail "$what (cvlc status $(cat "$vlcdir/$tag.status" 2>/dev/null))"
    fi
  done
  # VLC's file writer starts a new file for each item of a playlist: the
  # last one holds the second module; both were opened by the plug-in.
  "$fcreplay" -q -o - -l 1 "$work/kit/smod-basic" >"$work/basic.raw"
  if vlc_sound playlist "$work/basic.raw" &&
    [[ $(grep -c 'using demux module "fcreplay"' "$vlcdir/playlist.log") == 2 &&
      $(cat "$vlcdir/playlist.status") == 0 ]]; then
    pass "a playlist of fcmake.fc and basic.song plays both, the second as fcreplay -l 1"
  else
    grep -i -E "fcreplay|error" "$vlcdir/playlist.log" | tail -20
    fail "a playlist of two modules in cvlc"
  fi
  if grep -q "fcreplay demux warning: damaged module, played with the missing bytes read as zero: " \
    "$vlcdir/truncated.log"; then
    pass "VLC's messages say what is damaged: $(grep -m1 'fcreplay demux warning' "$vlcdir/truncated.log" | sed 's/.*zero: //')"
  else
    fail "no message about the damage of the truncated module"
  fi
  if [[ $(cat "$vlcdir/notes.status") == 0 ]] && ! grep -q 'using demux module "fcreplay"' "$vlcdir/notes.log"; then
    pass "a text file named notes.fc is left to VLC's other demuxers ($(grep -m1 -o 'using demux module "[^"]*"' "$vlcdir/notes.log" || echo none))"
  else
    fail "a text file named notes.fc (status $(cat "$vlcdir/notes.status"))"
  fi
  if [[ $(cat "$vlcdir/stub.status") == 0 ]] && ! grep -q 'using demux module "fcreplay"' "$vlcdir/stub.log"; then
    pass "the first 200 bytes of a module: cvlc ends normally ($(grep -m1 -o 'fcreplay demux [a-z]*: .*' "$vlcdir/stub.log" || echo "not claimed"))"
  else
    tail -5 "$vlcdir/stub.log"
    fail "a 200-byte stub of a module (status $(cat "$vlcdir/stub.status"))"
  fi
fi

if ((failures)); then
  say "$failures checks failed"
  exit 1
fi
say "all checks passed"
