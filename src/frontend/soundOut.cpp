// The player's link to the sound output: soundStream opened with the
// player's own fill function on the chosen ALSA device.
#include "frontend/soundOut.h"

#include "output/output.h"

namespace fcreplay::cli {

std::string soundStart(const std::optional<std::string> &device, FillFunction fill) {
  outputSetDevice(device ? device->c_str() : nullptr);
  if (soundStream.open(fill))
    return "";
  std::string why = outputLastError();
  outputStop();
  return why.empty() ? "unknown failure" : why;
}

void soundStop() { outputStop(); }

} // namespace fcreplay::cli
