// Link to the sound output; until the ALSA output is in place playback
// reports that no sound output is available.
#include "frontend/soundOut.h"

namespace fcreplay::cli {

std::string soundStart(const std::optional<std::string> &, FillFunction) {
  return "no sound output in this build";
}

void soundStop() {}

} // namespace fcreplay::cli
