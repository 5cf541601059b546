// The header of a stereo WAV file whose length is known before the first
// byte is written: RIFF while the sizes fit in 32 bits, RF64 (with a ds64
// chunk holding the 64-bit sizes) beyond that. Samples are 16-bit or 24-bit
// integers or 32-bit floats, at any rate.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/options.h"

namespace fcreplay::cli {

// Bytes per sample of each kind.
uint32_t bytesPerSample(SampleBits bits);

// The complete header for `frames` frames at `rate` frames per second, to be
// followed by the sound data.
std::vector<uint8_t> wavHeader(uint64_t frames, uint32_t rate = defaultSampleRate,
                               SampleBits bits = SampleBits::s16);

// The sample of a 24-bit file for a float sample: x × 2^23 rounded to the
// nearest, clipped to -2^23 .. 2^23 - 1 (a 16-bit sample s / 32768 gives
// exactly s × 256).
int32_t sample24(float x);

// Appends the samples, little-endian, as a WAV file of `bits` holds them
// (s24: three bytes, f32: the float's four bytes).
void packSamples(const float *samples, size_t count, SampleBits bits, std::vector<uint8_t> &out);

} // namespace fcreplay::cli
