// The header of a 16-bit stereo 44100 Hz WAV file whose length is known
// before the first byte is written: RIFF while the sizes fit in 32 bits,
// RF64 (with a ds64 chunk holding the 64-bit sizes) beyond that.
#pragma once

#include <cstdint>
#include <vector>

namespace fcreplay::cli {

// Bytes of sound data that a RIFF header can still describe.
inline constexpr uint64_t riffDataLimit = 0xFFFFFFFFull - 36;

// The complete header for `frames` frames, to be followed by the sound data.
std::vector<uint8_t> wavHeader(uint64_t frames);

} // namespace fcreplay::cli
