// The player's link to the sound output: soundStream opened with the
// player's own fill function on the chosen ALSA device.
#include "cli/soundOut.h"

#include <alsa/asoundlib.h>

#include "output/output.h"

namespace fcreplay::cli {

namespace {
// ALSA's library prints its own diagnostics on standard error ("ALSA lib
// ..."). The program reports a failed start in one message of its own, with
// the reason the back end kept, so those lines are dropped.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}
} // namespace

std::string soundStart(const std::optional<std::string> &device, FillFunction fill) {
  snd_lib_error_set_handler(quietAlsa);
  outputSetDevice(device ? device->c_str() : nullptr);
  if (soundStream.open(fill))
    return "";
  std::string why = outputLastError();
  outputStop();
  return why.empty() ? "unknown failure" : why;
}

void soundStop() { outputStop(); }

} // namespace fcreplay::cli
