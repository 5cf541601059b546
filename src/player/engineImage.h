// A compact copy of a playing engine's complete state, for the player's
// checkpoints.
//
// The engine is copied byte for byte (the places it points to, inside itself
// and at the module image, stay valid for the same player), except for the
// band-limited mixer's step buffers beyond the steps still pending: between
// two renders everything there is 0, so it is left out of the copy and
// cleared when the copy is put back. That leaves about a quarter of the
// engine's size.
#pragma once

#include <cstddef>

#include "replay/engine.h"

namespace fcreplay {

// Bytes of the copy.
size_t engineImageSize();

// Copies `engine`, as it is between two renders, into `out` (engineImageSize()
// bytes).
void saveEngine(const fcEngine &engine, unsigned char *out);

// Makes `engine` what it was when `image` was saved from it.
void restoreEngine(fcEngine &engine, const unsigned char *image);

} // namespace fcreplay
