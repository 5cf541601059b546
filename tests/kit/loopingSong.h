// Songs built to loop exactly. A voice's fraction (its position between two
// bytes) is never reset, so a song's state comes back only when every voice's
// fraction does: notes whose step has a fraction of 2^15 (F-3, period 160) or
// 2^14 (F-2, period 320) bring it back after any number of ticks, or after an
// even number, whatever fraction they start from.
#pragma once

#include <cstdint>

#include "kit/moduleBuilder.h"

namespace fcreplay::kit {

// Two steps of `rows` rows (1-32) at `speed`, `rows` × `speed` even: F-3 and
// F-2 on a waveform and a looped sample, one note a step on each channel. It
// loops exactly after an intro of one pass.
ModuleDesc loopingSong(uint8_t speed, uint32_t rows);

} // namespace fcreplay::kit
