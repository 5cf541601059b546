// The complete state that decides an engine's sound from a tick boundary on,
// in the exact model, as bytes that compare equal exactly when the sound that
// follows is the same: the replay channels and the play state, the voices
// with their regions, positions and fractions, the bytes the engine has
// written into the module image, and the render loop's tick clock. Two
// states of one engine on one image (the pointers into the image compare as
// they are) are equal when their bytes are.
#pragma once

#include <cstdint>
#include <vector>

#include "replay/engine.h"

namespace fcreplay {

// Appends the state of `engine` to `out` (cleared first). `image` is the
// image the engine plays; the bytes written into it are taken at the offsets
// its imageUndo records, in offset order.
void captureReplayState(const fcEngine &engine, const uint8_t *image, std::vector<uint8_t> &out);

} // namespace fcreplay
