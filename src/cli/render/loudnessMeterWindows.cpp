// The Windows program measures no loudness: libebur128 is not part of its
// build. The meter is never ready, and the options that need it say so.
#include "cli/render/loudness.h"

namespace fcreplay::cli {

struct LoudnessMeter::State {};

bool loudnessAvailable() { return false; }
LoudnessMeter::LoudnessMeter(uint32_t) {}
LoudnessMeter::~LoudnessMeter() = default;
bool LoudnessMeter::ready() const { return false; }
void LoudnessMeter::add(const int16_t *, size_t) {}
void LoudnessMeter::add(const float *, size_t) {}
Loudness LoudnessMeter::result() const { return {}; }

} // namespace fcreplay::cli
