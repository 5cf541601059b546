// The ALSA playback devices that the system's configuration names, for the
// program's device list.
#pragma once

#include <string>
#include <vector>

namespace fcreplay {

struct alsaDevice {
  std::string name;        // the PCM name to open, e.g. "default" or "hw:CARD=PCH,DEV=0"
  std::string description; // ALSA's description, possibly several lines
};

// The PCMs that ALSA's name hints (snd_device_name_hint) list for playback,
// in ALSA's order. On failure the list is empty and `error` tells why.
std::vector<alsaDevice> alsaPlaybackDevices(std::string &error);

} // namespace fcreplay
