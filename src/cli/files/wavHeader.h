// The header of a WAV file whose length is known before the first byte is
// written: RIFF while the sizes fit in 32 bits, RF64 (with a ds64 chunk
// holding the 64-bit sizes) beyond that. The program's renders are stereo
// 16-bit or 24-bit integers or 32-bit floats at any rate; the sample files of
// --samples are 8-bit mono at their own rate. A loop goes into a `smpl` chunk
// before the sound data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

// Bytes per sample of each kind.
uint32_t bytesPerSample(SampleBits bits);

// A forward loop that plays for ever, in frames: the `smpl` chunk holds the
// first frame and the last frame of the loop (the chunk's end is inclusive).
struct WavLoop {
  uint64_t first = 0;
  uint64_t last = 0;
  uint32_t unityNote = 60; // the MIDI note that plays the data at its rate
};

// What the header describes beside the frame count.
struct WavShape {
  uint32_t rate = defaultSampleRate;
  SampleBits bits = SampleBits::s16;
  uint32_t channels = 2;
  std::optional<WavLoop> loop;
};

// The complete header for `frames` frames, to be followed by the sound data
// (and a pad byte after an odd count of data bytes).
std::vector<uint8_t> wavHeader(uint64_t frames, const WavShape &shape);
// The stereo header without a loop.
inline std::vector<uint8_t> wavHeader(uint64_t frames, uint32_t rate = defaultSampleRate,
                                      SampleBits bits = SampleBits::s16) {
  return wavHeader(frames, WavShape{rate, bits, 2, std::nullopt});
}

// The sample of a 24-bit file for a float sample: x × 2^23 rounded to the
// nearest, clipped to -2^23 .. 2^23 - 1 (a 16-bit sample s / 32768 gives
// exactly s × 256).
int32_t sample24(float x);

// Appends the samples, little-endian, as a WAV file of `bits` holds them
// (s24: three bytes, f32: the float's four bytes).
void packSamples(const float *samples, size_t count, SampleBits bits, std::vector<uint8_t> &out);

} // namespace fcreplay::cli
