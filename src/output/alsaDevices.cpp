// The ALSA playback devices from the configuration's name hints.
#include "output/alsaDevices.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>

namespace fcreplay {

namespace {

// A hint's field as a string ("" when the hint has none).
std::string hintField(const void *hint, const char *id) {
  char *value = snd_device_name_get_hint(hint, id);
  if (value == nullptr)
    return {};
  std::string text(value);
  std::free(value);
  return text;
}

} // namespace

std::vector<alsaDevice> alsaPlaybackDevices(std::string &error) {
  error.clear();
  void **hints = nullptr;
  const int err = snd_device_name_hint(-1, "pcm", &hints);
  if (err < 0) {
    error = std::string("snd_device_name_hint failed: ") + snd_strerror(err);
    return {};
  }
  std::vector<alsaDevice> devices;
  for (void **hint = hints; *hint != nullptr; ++hint) {
    // IOID is "Output", "Input" or absent (both directions).
    const std::string direction = hintField(*hint, "IOID");
    std::string name = hintField(*hint, "NAME");
    if (name.empty() || direction == "Input")
      continue;
    devices.push_back({std::move(name), hintField(*hint, "DESC")});
  }
  snd_device_name_free_hint(hints);
  return devices;
}

} // namespace fcreplay
