// The stand-in sound server plug-in; see fakeServer.h.
#include "alsa/fakeServer.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace fcreplay::fake {

namespace {

// One object per open PCM. private_data of its ioplug points back at it, so every callback reaches
// the server through `of`.
struct server {
  snd_pcm_ioplug_t io{};
  snd_pcm_uframes_t hwPtr = 0; // frames taken since the last prepare
  serverState state;
};

// The one open server, or null. The open function sets it and refuses a second PCM while it is
// set. `broken` is set by serverBreak and cleared by serverReset.
server *current = nullptr;
bool broken = false;
// What the last server held when it was closed.
serverState closedState;

server *of(snd_pcm_ioplug_t *io) { return static_cast<server *>(io->private_data); }

// framesAtStart takes appl_ptr, the application's write count, at the moment playback starts.
int serverStart(snd_pcm_ioplug_t *io) {
  of(io)->state.running = true;
  of(io)->state.framesAtStart = io->appl_ptr;
  return 0;
}

int serverStop(snd_pcm_ioplug_t *io) {
  of(io)->state.running = false;
  return 0;
}

// Gives the hardware position within the ring: hwPtr 5000 in a 4096-frame buffer reports 904.
// While broken it returns -EPIPE.
snd_pcm_sframes_t serverPointer(snd_pcm_ioplug_t *io) {
  if (broken)
    return -EPIPE;
  return snd_pcm_sframes_t(of(io)->hwPtr % io->buffer_size);
}

// Zeroing hwPtr starts the taken count again, so serverPlay's queued = appl_ptr - hwPtr stays
// consistent from the next write. Prepare is refused while broken.
int serverPrepare(snd_pcm_ioplug_t *io) {
  if (broken)
    return -EIO;
  of(io)->hwPtr = 0;
  of(io)->state.running = false;
  return 0;
}

// Only the buffer size is recorded; format, channels and rate have one permitted value each, fixed
// at open.
int serverHwParams(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *) {
  of(io)->state.bufferFrames = uint32_t(io->buffer_size);
  return 0;
}

// The state is copied before the object is deleted, so serverNow still answers after the PCM is
// gone.
int serverClose(snd_pcm_ioplug_t *io) {
  server *s = of(io);
  s->state.open = false;
  s->state.running = false;
  // The state stays readable for the test; the plug-in's own object goes.
  closedState = s->state;
  if (current == s)
    current = nullptr;
  delete s;
  return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = serverStart;
  c.stop = serverStop;
  c.pointer = serverPointer;
  c.prepare = serverPrepare;
  c.hw_params = serverHwParams;
  c.close = serverClose;
  return c;
}();

} // namespace

// written is read from appl_ptr at call time, not kept in state. With no server open, this returns
// what the last close saved, or the empty state after serverReset.
serverState serverNow() {
  if (current == nullptr)
    return closedState;
  serverState now = current->state;
  now.written = current->io.appl_ptr;
  return now;
}

// With appl_ptr 300, hwPtr 100 and frames 500, queued is 200, so 200 frames are taken. Each frame
// is 4 bytes (two 16-bit samples), and the index wraps at buffer_size.
void serverPlay(uint32_t frames) {
  server *s = current;
  if (s == nullptr || !s->state.running)
    return;
  snd_pcm_ioplug_t *io = &s->io;
  // Written but not yet taken: appl - hw (the ioplug layer keeps appl_ptr).
  const snd_pcm_uframes_t queued = io->appl_ptr - s->hwPtr;
  const auto take = std::min<snd_pcm_uframes_t>(frames, queued);
  const snd_pcm_channel_area_t *areas = snd_pcm_ioplug_mmap_areas(io);
  const auto *buffer = static_cast<const uint8_t *>(areas[0].addr);
  for (snd_pcm_uframes_t i = 0; i < take; ++i) {
    const size_t at = size_t((s->hwPtr + i) % io->buffer_size) * 4;
    s->state.played.insert(s->state.played.end(), buffer + at, buffer + at + 4);
  }
  s->hwPtr += take;
}

// Neither hwPtr nor the open and running flags are touched; only the record of played bytes, the
// saved close state and the broken flag are reset.
void serverReset() {
  if (current != nullptr)
    current->state.played.clear();
  closedState = {};
  broken = false;
}

void serverBreak() { broken = true; }

// The pcm_type entry points ALSA at the library path fixed at build time, and the pcm entry
// defines the device name fcreplay_server with that type.
void fakeServerConfig(const std::string &path) {
  std::ofstream out(path);
  out << "pcm_type.fcreplay_server { lib \"" << FCREPLAY_FAKE_SERVER_LIBRARY << "\" }\n"
      << "pcm.fcreplay_server { type fcreplay_server }\n";
}

} // namespace fcreplay::fake

extern "C" {

// Only playback is accepted, and only while no other server is open; anything else returns
// -EINVAL.
SND_PCM_PLUGIN_DEFINE_FUNC(fcreplay_server) {
  (void)root;
  (void)conf;
  using fcreplay::fake::server;
  if (stream != SND_PCM_STREAM_PLAYBACK || fcreplay::fake::current != nullptr)
    return -EINVAL;
  auto *s = new server;
  s->io.version = SND_PCM_IOPLUG_VERSION;
  s->io.name = "fcreplay stand-in sound server";
  s->io.poll_fd = -1;
  s->io.mmap_rw = 1; // the plug-in reads its data from the buffer itself
  s->io.callback = &fcreplay::fake::callbacks;
  s->io.private_data = s;
  // Until the ioplug exists a plain delete frees the object. After that, failures go through
  // snd_pcm_ioplug_delete instead.
  int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
  if (err < 0) {
    delete s;
    return err;
  }
  // Interleaved S16_LE stereo at 44100 Hz only, which the 4-byte frame arithmetic in serverPlay
  // depends on. The buffer may be 64 bytes (16 frames) to 1 MiB, in 2 to 1024 periods.
  static const unsigned accesses[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                      SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 2, accesses)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 44100, 44100)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64, 1 << 20)) <
          0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
    snd_pcm_ioplug_delete(&s->io);
    return err;
  }
  // The server becomes current only once every constraint has been set, so a failed open leaves
  // current null.
  s->state.open = true;
  fcreplay::fake::current = s;
  *pcmp = s->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(fcreplay_server)
}
