// The player's link to the sound output: soundStream opened with the
// player's own fill function on the chosen device (ALSA), or on the default
// device (DirectSound).
#include "cli/soundOut.h"

#ifndef _WIN32
#include <alsa/asoundlib.h>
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

std::string soundStart(const std::optional<std::string> &device, FillFunction fill) {
#ifndef _WIN32
  snd_lib_error_set_handler(quietAlsa);
#endif
  outputSetDevice(device ? device->c_str() : nullptr);
  if (soundStream.open(fill))
    return "";
  std::string why = outputLastError();
  outputStop();
  return why.empty() ? "unknown failure" : why;
}

void soundStop() { outputStop(); }

} // namespace fcreplay::cli
