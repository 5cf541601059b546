// A stand-in for a sound server's ALSA plug-in, for the tests of the ALSA
// back end: an I/O plug-in (SND_PCM_TYPE_IOPLUG, like PulseAudio's `pulse` and
// PipeWire's `pipewire`) that offers mmap and read/write access over a buffer
// of its own, takes data from that buffer only when the test says so, and
// keeps every frame it took.
//
// The plug-in is the shared library libasound_module_pcm_fcreplay_server.so;
// ALSA loads it for a PCM of type fcreplay_server (fakeServerConfig writes such
// a configuration). The test links the same library, so that both reach the
// one server below. One PCM of this type may be open at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fcreplay::fake {

struct serverState {
  bool open = false;
  bool running = false;        // between start and stop
  uint64_t framesAtStart = 0;  // frames written before the (last) start
  uint64_t written = 0;        // frames written since the last prepare (while open)
  uint32_t bufferFrames = 0;   // the buffer's size as set up
  std::vector<uint8_t> played; // every frame taken, in order
};

// The server's state (a copy).
serverState serverNow();
// While running, the server takes up to `frames` frames from its buffer.
void serverPlay(uint32_t frames);
// Forgets what was played, and mends a broken server.
void serverReset();
// The server goes away: its position reports an underrun (the PCM goes to
// XRUN) and it can no longer be prepared.
void serverBreak();

// Writes an ALSA configuration for `pcm.fcreplay_server` to `path`.
void fakeServerConfig(const std::string &path);

} // namespace fcreplay::fake
