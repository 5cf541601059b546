// The player's link to the sound output: soundStream opened with the
// player's own fill function on the chosen device (ALSA), or on the default
// device (DirectSound).
#include "cli/play/soundOut.h"

#ifndef _WIN32
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include "cli/common/safeText.h"
#include "output/alsaDevices.h"
#endif
#include "output/output.h"

namespace fcreplay::cli {

#ifndef _WIN32
namespace {
// ALSA's library prints its own diagnostics on standard error ("ALSA lib
// ..."). The program reports a failed start in one message of its own, with
// the reason the back end kept, so those lines are dropped.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}
} // namespace
#endif

namespace {
// Whether the last failed start had opened a device before it failed.
bool startOpenedDevice = false;
} // namespace

std::string soundStart(const std::optional<std::string> &device, FillFunction fill, uint32_t rate) {
#ifndef _WIN32
  snd_lib_error_set_handler(quietAlsa);
#endif
  outputSetDevice(device ? device->c_str() : nullptr);
  outputSetRate(rate);
  if (soundStream.open(fill))
    return "";
  startOpenedDevice = soundStream.device;
  std::string why = outputLastError();
  outputStop();
  return why.empty() ? "unknown failure" : why;
}

std::string soundStartHint() {
#ifdef _WIN32
  // DirectSound plays on the default device only.
  return "fcreplay: to render to a file instead, use -o FILE.wav (see --help)\n";
#else
  const char *otherDevice = "fcreplay: to play on another device, use -d NAME "
                            "(fcreplay --list-devices lists them)\n";
  if (startOpenedDevice)
    return otherDevice;
  return std::string("fcreplay: to render to a file instead, use -o FILE.wav (see --help)\n") +
         otherDevice;
#endif
}

bool soundRunning() { return soundStream.running; }

std::string soundError() {
  const std::string why = outputLastError();
  return why.empty() ? "unknown failure" : why;
}

std::chrono::milliseconds soundPlayOut() {
  // The device's queue, and time for the sound server or the card to pass
  // the last frames on.
  return std::max(std::chrono::milliseconds(250), outputLatency() + std::chrono::milliseconds(150));
}

void soundStop() { outputStop(); }

#ifdef _WIN32
int soundListDevices() {
  std::printf("DirectSound: the default playback device (the only one this program plays on)\n");
  return 0;
}
#else
int soundListDevices() {
  snd_lib_error_set_handler(quietAlsa);
  std::string error;
  const std::vector<alsaDevice> devices = alsaPlaybackDevices(error);
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: cannot list the ALSA devices: %s\n", error.c_str());
    return 1;
  }
  // Which device plays without -d, as it is: the one the environment names,
  // else ALSA's "default", which not every configuration has.
  std::string fallback;
  if (const char *named = std::getenv("FCREPLAY_DEVICE"); named && *named)
    fallback = "\"" + terminalText(named) + "\" (from FCREPLAY_DEVICE)";
  else if (std::any_of(devices.begin(), devices.end(),
                       [](const alsaDevice &d) { return d.name == "default"; }))
    fallback = "\"default\"";
  else
    fallback = "\"default\", which this ALSA configuration does not define";
  std::printf("ALSA playback devices (play on one with -d NAME; without -d: %s):\n",
              fallback.c_str());
  if (devices.empty())
    std::printf("  none found (to render to a file instead, use -o FILE.wav)\n");
  for (const alsaDevice &device : devices) {
    std::printf("%s\n", device.name.c_str());
    // Descriptions may hold several lines; each is indented.
    size_t at = 0;
    while (at < device.description.size()) {
      size_t end = device.description.find('\n', at);
      if (end == std::string::npos)
        end = device.description.size();
      std::printf("    %s\n", device.description.substr(at, end - at).c_str());
      at = end + 1;
    }
  }
  return 0;
}
#endif

} // namespace fcreplay::cli
