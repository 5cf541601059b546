// The header of a PCM WAV file whose length is known before the first byte is
// written: RIFF while the sizes fit in 32 bits, RF64 (with a ds64 chunk
// holding the 64-bit sizes) beyond that. The program's renders are 16-bit
// stereo at 44100 Hz; the sample files of --samples are 8-bit mono at their
// own rate. A loop goes into a `smpl` chunk before the sound data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fcreplay::cli {

// Bytes of sound data that a RIFF header can still describe.
inline constexpr uint64_t riffDataLimit = 0xFFFFFFFFull - 36;

struct WavShape {
  uint32_t channels = 2;
  uint32_t bits = 16; // 8: unsigned bytes, 16: signed little-endian words
  uint32_t rate = 44100;
};

// A forward loop that plays for ever, in frames: the `smpl` chunk holds the
// first frame and the last frame of the loop (the chunk's end is inclusive).
struct WavLoop {
  uint64_t first = 0;
  uint64_t last = 0;
  uint32_t unityNote = 60; // the MIDI note that plays the data at its rate
};

// The complete header for `frames` frames, to be followed by the sound data.
std::vector<uint8_t> wavHeader(uint64_t frames);
std::vector<uint8_t> wavHeader(uint64_t frames, const WavShape &shape,
                               const std::optional<WavLoop> &loop);

} // namespace fcreplay::cli
