// WAV and RF64 headers with the final sizes written up front, so that the file
// is right from its first byte on a pipe as well as on a disk, and the
// samples of the 24-bit and float files.
#include "cli/files/wavHeader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace fcreplay::cli {

namespace {

struct Bytes {
  std::vector<uint8_t> out;
  void tag(const char *four) { out.insert(out.end(), four, four + 4); }
  void le(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
};

// The `smpl` chunk's body: no maker, the sample period in nanoseconds, the
// unity note, no SMPTE offset, one forward loop played for ever.
constexpr uint32_t smplBodyBytes = 36 + 24;

void smplChunk(Bytes &h, uint32_t rate, const WavLoop &loop) {
  h.tag("smpl");
  h.le(smplBodyBytes, 4);
  h.le(0, 4); // manufacturer
  h.le(0, 4); // product
  h.le(uint32_t((1000000000ull + rate / 2) / rate), 4);
  h.le(loop.unityNote, 4);
  h.le(0, 4); // pitch fraction
  h.le(0, 4); // SMPTE format
  h.le(0, 4); // SMPTE offset
  h.le(1, 4); // loops
  h.le(0, 4); // sampler data bytes
  h.le(0, 4); // the loop's identifier
  h.le(0, 4); // forward
  h.le(std::min<uint64_t>(loop.first, 0xFFFFFFFF), 4);
  h.le(std::min<uint64_t>(loop.last, 0xFFFFFFFF), 4);
  h.le(0, 4); // fraction
  h.le(0, 4); // for ever
}

} // namespace

uint32_t bytesPerSample(SampleBits bits) {
  switch (bits) {
  case SampleBits::s24:
    return 3;
  case SampleBits::f32:
    return 4;
  case SampleBits::u8:
    return 1;
  case SampleBits::s16:
    break;
  }
  return 2;
}

std::vector<uint8_t> wavHeader(uint64_t frames, const WavShape &shape) {
  const uint32_t channels = shape.channels;
  const uint32_t rate = shape.rate;
  const uint32_t sampleBytes = bytesPerSample(shape.bits);
  const bool isFloat = shape.bits == SampleBits::f32;
  const uint64_t data = frames * channels * sampleBytes;
  // An odd count of data bytes is followed by a pad byte.
  const uint64_t pad = data & 1;
  // Integer samples take the plain 16-byte format chunk; float ones the
  // 18-byte one and a fact chunk with the frame count.
  const uint32_t formatBytes = isFloat ? 18 : 16;
  const uint64_t loopBytes = shape.loop ? 8 + smplBodyBytes : 0;
  const uint64_t chunks =
      4 + (8 + formatBytes) + (isFloat ? 12 : 0) + loopBytes + 8; // all but the data
  const bool rf64 = chunks + data + pad > 0xFFFFFFFFull;
  Bytes h;
  if (rf64) {
    h.tag("RF64");
    h.le(0xFFFFFFFF, 4);
    h.tag("WAVE");
    h.tag("ds64");
    h.le(28, 4);
    h.le(chunks + 36 + data + pad, 8); // the RIFF size: the file's length - 8
    h.le(data, 8);
    h.le(frames, 8);
    h.le(0, 4); // no further 64-bit chunk sizes
  } else {
    h.tag("RIFF");
    h.le(chunks + data + pad, 4);
    h.tag("WAVE");
  }
  h.tag("fmt ");
  h.le(formatBytes, 4);
  h.le(isFloat ? 3 : 1, 2); // IEEE float or integer PCM
  h.le(channels, 2);
  h.le(rate, 4);
  h.le(uint64_t{rate} * channels * sampleBytes, 4);
  h.le(channels * sampleBytes, 2);
  h.le(8 * sampleBytes, 2);
  if (isFloat) {
    h.le(0, 2); // no extension
    h.tag("fact");
    h.le(4, 4);
    h.le(rf64 || frames > 0xFFFFFFFFull ? 0xFFFFFFFF : frames, 4);
  }
  if (shape.loop)
    smplChunk(h, rate, *shape.loop);
  h.tag("data");
  h.le(rf64 ? 0xFFFFFFFF : data, 4);
  return h.out;
}

namespace {

// x × 2^(bits - 1) rounded to the nearest, clipped to the bits' range; 0 for
// NaN.
int32_t integerSample(float x, int bits) {
  const double full = std::ldexp(1.0, bits - 1);
  const double scaled = std::nearbyint(double(x) * full);
  if (scaled != scaled)
    return 0;
  return static_cast<int32_t>(std::fmin(std::fmax(scaled, -full), full - 1));
}

} // namespace

int32_t sample24(float x) { return integerSample(x, 24); }

void packSamples(const float *samples, size_t count, SampleBits bits, std::vector<uint8_t> &out) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    int bytes = 4;
    if (bits == SampleBits::f32) {
      value = std::bit_cast<uint32_t>(samples[i]);
    } else if (bits == SampleBits::s24) {
      value = static_cast<uint32_t>(sample24(samples[i]));
      bytes = 3;
    } else {
      value = static_cast<uint32_t>(integerSample(samples[i], 16));
      bytes = 2;
    }
    for (int b = 0; b < bytes; ++b)
      out.push_back(static_cast<uint8_t>(value >> (8 * b)));
  }
}

} // namespace fcreplay::cli
