// Future Composer module format as the engine sees it: the file's layout
// (shared with the program, in format/moduleFile.h) and what the engine adds
// to it, the reach of its track position and the silent sequence it writes.
#pragma once

#include <cstdint>

#include "format/moduleFile.h"

namespace fcreplay {

// The engine's track position is 16 bits wide: steps 0-5041 are reachable.
inline constexpr uint32_t reachableTrackSteps = 65535 / trackStepSize + 1;

// Written over the last eight bytes of the image: as a volume sequence
// (from byte 0) speed 1, frequency sequence 0, no vibrato, volumes 0 0, end;
// as a frequency sequence (from byte 1) six transposes of 0, then end.
inline constexpr uint8_t silentSequence[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE1};
inline constexpr uint32_t silentSequenceSize = 8;

} // namespace fcreplay
