// The program's sound output: soundStream on the platform's back end, ALSA
// or DirectSound (or the one chosen with outputSetBackend), opened with the
// player's fill function.
#include "output/output.h"
#ifdef _WIN32
#include "output/directSoundBackend.h"
#else
#include "output/alsaBackend.h"
#endif

namespace fcreplay {

namespace {

#ifdef _WIN32
using platformBackend = directSoundBackend;
#else
using platformBackend = alsaBackend;
#endif

// Constructed before soundStream and therefore destroyed after it: the
// stream's destructor still closes through it.
platformBackend defaultBackend;

} // namespace

audioStream soundStream(&defaultBackend);

int outputStart(fillFunctionFn fill) { return soundStream.open(fill) ? 0 : -1; }

int outputStop() {
  soundStream.close();
  return 0;
}

void outputSetBackend(outputBackend *backend) {
  soundStream.setBackend(backend != nullptr ? backend : &defaultBackend);
}

void outputSetRate(uint32_t rate) { soundStream.setRate(rate); }

void outputSetDevice(const char *name) { defaultBackend.setDevice(name != nullptr ? name : ""); }

std::string outputLastError() { return soundStream.lastError(); }

std::chrono::milliseconds outputLatency() {
  const uint32_t frames = soundStream.currentBackend() == &defaultBackend
                              ? defaultBackend.queuedFramesMax()
                              : soundStream.ringSize / soundStream.format.blockAlign;
  const uint32_t rate = soundStream.format.samplesPerSecond;
  return std::chrono::milliseconds((uint64_t(frames) * 1000 + rate - 1) / rate);
}

} // namespace fcreplay
