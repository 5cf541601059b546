// Stand-in for the tick driver until it is merged in; this file goes away
// with that merge.
#include "replay/engine.h"

namespace fcreplay {
void fcTick() {}
} // namespace fcreplay
