// The player's link to the sound output: starts and stops the stream with
// the player's own fill function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fcreplay::cli {

using FillFunction = void (*)(void *output, uint32_t byteCount);

// Starts the sound output on `device` (the default device when empty) with
// `fill` as the stream's fill function. Returns "" when the stream runs, or
// why it could not start.
std::string soundStart(const std::optional<std::string> &device, FillFunction fill);
void soundStop();

} // namespace fcreplay::cli
