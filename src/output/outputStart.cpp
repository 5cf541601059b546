// The program's sound output: soundStream on the ALSA back end (or the one
// chosen with outputSetBackend), opened with the player's fill function.
#include "output/alsaBackend.h"
#include "output/output.h"

namespace fcreplay {

namespace {

// Constructed before soundStream and therefore destroyed after it: the
// stream's destructor still closes through it.
alsaBackend defaultBackend;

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

void outputSetDevice(const char *name) { defaultBackend.setDevice(name != nullptr ? name : ""); }

std::string outputLastError() { return soundStream.lastError(); }

std::chrono::milliseconds outputLatency() {
  const uint32_t frames = soundStream.currentBackend() == &defaultBackend
                              ? defaultBackend.queuedFramesMax()
                              : ringBytes / streamFormat.blockAlign;
  return std::chrono::milliseconds((uint64_t(frames) * 1000 + streamFormat.samplesPerSecond - 1) /
                                   streamFormat.samplesPerSecond);
}

} // namespace fcreplay
