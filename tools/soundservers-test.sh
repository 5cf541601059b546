#!/usr/bin/env bash
# Plays the demo songs through real sound servers, as on a desktop, and checks
# what the servers played against the offline render:
#
#   PulseAudio  a null sink at 44100 Hz s16 stereo on a private native socket
#               (anonymous auth); ALSA's default PCM is the `pulse` plug-in.
#   PipeWire    with WirePlumber on a private session bus and runtime folder,
#               a null audio sink, the graph clock at 44100 Hz; ALSA's default
#               PCM is pipewire-alsa's `type pipewire`.
#
# The ALSA configuration is a private file (ALSA_CONFIG_PATH), never the
# system's. pipewire-alsa conflicts with the pulseaudio package in Debian, so
# its plug-in is unpacked from the package into the build folder instead of
# being installed.
#
# For each server and song: the sink's monitor is recorded (parec, pw-record)
# while `fcreplay -t 10 SONG` plays, and the run passes when
#   - fcreplay exits with status 0,
#   - its wall time is within 1 s of the 10 s asked for,
#   - the recording equals the offline render (`fcreplay -q -o - -t 10 SONG`)
#     frame for frame after alignment, with no lead-in allowed (LEAD_IN
#     frames at the very start may differ or be missing; default 0), silence
#     before and after the music and no silent gap inside it
#     (tools/pcmcompare.py).
# A loaded machine can delay a server's or the player's thread by a server
# block; such a scheduling glitch shows as a short gap. A failed run is
# therefore repeated once, and only a second failure fails the test.
#
# Every server that the test starts is stopped by its process id, also when
# the test fails or is interrupted.
#
# Usage: tools/soundservers-test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
seconds=10
lead_in=${LEAD_IN:-0}
songs=(examples/music/dawnpatrol.fc examples/music/tidepool.smod)

say() { echo "soundservers-test: $*"; }

# Packages: the servers and their clients. Installs only what is missing.
packages=(pulseaudio pulseaudio-utils libasound2-plugins pipewire pipewire-bin wireplumber
  dbus-daemon python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
fi

tools/install-deps.sh
cmake -S . -B "$build" -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
cmake --build "$build" --target fcreplay
fcreplay=$(realpath "$build/fcreplay")

# pipewire-alsa's ALSA plug-in, unpacked once into the build folder.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
pwalsa="$(realpath "$build")/pipewire-alsa"
pwplugin="$pwalsa/usr/lib/$multiarch/alsa-lib/libasound_module_pcm_pipewire.so"
if [[ ! -f "$pwplugin" ]]; then
  mkdir -p "$pwalsa/deb"
  (cd "$pwalsa/deb" && rm -f ./*.deb && apt-get -o APT::Sandbox::User=root -qq download pipewire-alsa)
  dpkg-deb -x "$pwalsa"/deb/pipewire-alsa_*.deb "$pwalsa"
fi

work=$(mktemp -d /tmp/fcreplay-soundservers.XXXXXX)
pids=()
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
cleanup() {
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for and the private PulseAudio server.
source "$root/tools/pulseaudio-private.sh"

for song in "${songs[@]}"; do
  "$fcreplay" -q -o - -t "$seconds" "$song" >"$work/$(basename "$song").raw"
done

failures=0
server_env=() # the environment of the server under test, for its clients
# play_and_check SERVER SONG RECORDER...: one attempt; the recorder records
# the sink's monitor into $work/capture.wav.
play_and_check() {
  local server=$1 song=$2
  shift 2
  rm -f "$work/capture.wav"
  env "${server_env[@]}" "$@" &
  local recorder=$!
  pids+=("$recorder")
  sleep 1
  local start end status=0
  start=$(date +%s%N)
  # In the background, so that a signal to the test stops it at once too.
  env "${server_env[@]}" ALSA_CONFIG_PATH="$work/$server/asound.conf" \
    "$fcreplay" -q -t "$seconds" "$song" </dev/null &
  local player=$!
  pids+=("$player")
  wait "$player" || status=$?
  end=$(date +%s%N)
  unset 'pids[${#pids[@]}-1]'

  sleep 1
  kill -INT "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  unset 'pids[${#pids[@]}-1]'
  local wall_ms=$(((end - start) / 1000000))
  say "$server, $(basename "$song"): exit status $status, wall time $((wall_ms / 1000)).$(printf %03d $((wall_ms % 1000))) s"
  local ok=0
  ((status == 0)) || { say "FAIL exit status $status"; ok=1; }
  if ((wall_ms < seconds * 1000 - 1000 || wall_ms > seconds * 1000 + 1000)); then
    say "FAIL wall time not within 1 s of $seconds s"
    ok=1
  fi
  python3 "$root/tools/pcmcompare.py" --lead-in "$lead_in" "$work/$(basename "$song").raw" \
    "$work/capture.wav" | sed 's/^/  /' || ok=1
  return $ok
}

# check SERVER RECORDER...: every song, each repeated once on failure.
check() {
  local server=$1
  shift
  for song in "${songs[@]}"; do
    if ! play_and_check "$server" "$song" "$@"; then
      say "$server, $(basename "$song"): failed; repeating once (a scheduling glitch on a loaded machine can cost a server block)"
      if ! play_and_check "$server" "$song" "$@"; then
        say "$server, $(basename "$song"): FAILED twice"
        failures=$((failures + 1))
      fi
    fi
  done
}

# --- PulseAudio -------------------------------------------------------------
pa="$work/pulse"
start_private_pulseaudio "$pa"
say "PulseAudio $(env "${pa_env[@]}" pactl info | sed -n 's/^Server Version: //p') is up"
server_env=("${pa_env[@]}")
check pulse parec --device=nul.monitor --format=s16le --rate=44100 --channels=2 \
  --latency-msec=250 --file-format=wav "$work/capture.wav"
stop_all

# --- PipeWire ---------------------------------------------------------------
pw="$work/pipewire"
mkdir -p "$pw/home" "$pw/run" "$pw/config/pipewire/pipewire.conf.d" "$pw/state"
chmod 700 "$pw/run"
pw_env=(HOME="$pw/home" XDG_RUNTIME_DIR="$pw/run" XDG_CONFIG_HOME="$pw/config"
  XDG_STATE_HOME="$pw/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$pw/run/bus")
# The graph runs at 44100 Hz in quanta of 4096 frames. On a loaded machine a
# graph that wakes more often glitches by itself: at 2048 frames PipeWire's own
# pw-play lost whole quanta several times in 10 s on the shared 2-core
# development machine, at 4096 none.
cat >"$pw/config/pipewire/pipewire.conf.d/fcreplay-test.conf" <<EOF
context.properties = {
    default.clock.rate          = 44100
    default.clock.allowed-rates = [ 44100 ]
    default.clock.quantum       = 4096
    default.clock.min-quantum   = 4096
    default.clock.max-quantum   = 4096
}
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = nul
            node.description = "Null output"
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
            audio.rate       = 44100
            node.driver      = true
            priority.driver  = 30000
        }
    }
]
EOF
cat >"$pw/asound.conf" <<EOF
pcm_type.pipewire {
  lib "$pwplugin"
}
pcm.!default {
  type pipewire
}
EOF
env "${pw_env[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$pw/run/bus" \
  >"$pw/dbus.log" 2>&1 &
pids+=($!)
wait_for "the session bus" test -S "$pw/run/bus"
env "${pw_env[@]}" pipewire >"$pw/pipewire.log" 2>&1 &
pids+=($!)
wait_for "PipeWire" env "${pw_env[@]}" pw-cli info 0
env "${pw_env[@]}" wireplumber >"$pw/wireplumber.log" 2>&1 &
pids+=($!)
default_sink_is_nul() { env "${pw_env[@]}" pw-metadata 0 default.audio.sink | grep -q '"nul"'; }
wait_for "WirePlumber's default sink" default_sink_is_nul
say "PipeWire $(pipewire --version | sed -n 's/^Linked with libpipewire //p') with WirePlumber is up"
server_env=("${pw_env[@]}")
check pipewire pw-record --target nul -P '{ stream.capture.sink = true }' --rate 44100 \
  --channels 2 --format s16 "$work/capture.wav"
stop_all

if ((failures)); then
  say "$failures of $((2 * ${#songs[@]})) runs failed"
  exit 1
fi
say "all $((2 * ${#songs[@]})) runs passed"
