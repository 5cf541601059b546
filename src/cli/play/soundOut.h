// The player's link to the sound output: starts and stops the stream with
// the player's own fill function.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

using FillFunction = void (*)(void *output, uint32_t byteCount);

// Starts the sound output on `device` (the default device when empty) with
// `fill` as the stream's fill function. Returns "" when the stream runs, or
// why it could not start.
std::string soundStart(const std::optional<std::string> &device, FillFunction fill,
                       uint32_t rate = defaultSampleRate);
// What the user can do after a failed start, as message lines: render to a
// file when no device could be opened at all, choose another device when the
// device refused.
std::string soundStartHint();
// False once the output thread has given up (soundError tells why).
bool soundRunning();
std::string soundError();
// How long to let the sound already handed to the device play out before
// stopping.
std::chrono::milliseconds soundPlayOut();
void soundStop();

// Prints the ALSA playback devices for -d with their descriptions (-d help,
// --list-devices). Returns the exit status.
int soundListDevices();

} // namespace fcreplay::cli
