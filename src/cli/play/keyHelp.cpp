// The keys while playing, as the help and the h key show them (the same on
// a POSIX terminal and in the Windows console).
#include "cli/play/keyHelp.h"

namespace fcreplay::cli {

const char *keyHelpText() {
  return "  Escape, q, Q           stop\n"
         "  space                  pause / resume\n"
         "  left, right            previous / next track step\n"
         "  down, up               back / forward 10 seconds of song time\n"
         "  +, -  (also =, _)      volume up / down by 10%\n"
         "  1, 2, 3, 4             mute / unmute channel 1 to 4\n"
         "  m                      next render model: exact, a500, a1200\n"
         "  l                      LED filter on / off (a500 and a1200)\n"
         "  p, n  (also <, >)      previous / next module of the list\n"
         "  v                      pattern view on / off\n"
         "  h, ?                   show these keys\n";
}

} // namespace fcreplay::cli
