# A private PulseAudio server, as on a desktop but for tests: a null sink
# `nul` at 44100 Hz s16 stereo on a private native socket (anonymous auth),
# and an ALSA configuration file whose default PCM is the `pulse` plug-in on
# that socket. Sourced by tools/soundservers-test.sh and
# tools/plugins-test.sh.
#
#   start_private_pulseaudio DIR
#       starts the server with its runtime folder and home in DIR, appends
#       its process id to the caller's array `pids` (the caller stops it),
#       sets `pa_env` to the environment its clients need and writes
#       DIR/asound.conf; returns once the server answers.
#   wait_for WHAT COMMAND...
#       waits up to 10 s for COMMAND to succeed.

wait_for() {
  local what=$1
  shift
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "$what did not come up" >&2
  return 1
}

start_private_pulseaudio() {
  local pa=$1
  mkdir -p "$pa/home" "$pa/run"
  chmod 700 "$pa/run"
  pa_env=(HOME="$pa/home" XDG_RUNTIME_DIR="$pa/run" XDG_CONFIG_HOME="$pa/home/config"
    XDG_STATE_HOME="$pa/home/state" PULSE_RUNTIME_PATH="$pa/run" PULSE_SERVER="unix:$pa/run/native")
  cat >"$pa/asound.conf" <<EOF2
pcm.!default {
  type pulse
  server "unix:$pa/run/native"
}
EOF2
  # As root PulseAudio warns that it is not meant to run so, and plays all the
  # same. The null sink does not rewind: a rewinding sink rewrites what it has
  # rendered ahead when a stream starts, and its monitor, which has already
  # passed the old data on, would not show what was played.
  env "${pa_env[@]}" pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no \
    --load="module-null-sink sink_name=nul rate=44100 format=s16le channels=2 norewinds=1" \
    --load="module-native-protocol-unix socket=$pa/run/native auth-anonymous=1" \
    >"$pa/server.log" 2>&1 &
  pids+=($!)
  wait_for "PulseAudio" env "${pa_env[@]}" pactl info
}
