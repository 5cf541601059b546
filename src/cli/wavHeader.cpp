// WAV and RF64 headers with the final sizes written up front, so that the file
// is right from its first byte on a pipe as well as on a disk.
#include "cli/wavHeader.h"

#include <algorithm>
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

void smplChunk(Bytes &h, const WavShape &shape, const WavLoop &loop) {
  h.tag("smpl");
  h.le(smplBodyBytes, 4);
  h.le(0, 4); // manufacturer
  h.le(0, 4); // product
  h.le(uint32_t((1000000000ull + shape.rate / 2) / shape.rate), 4);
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

std::vector<uint8_t> wavHeader(uint64_t frames) { return wavHeader(frames, WavShape{}, {}); }

std::vector<uint8_t> wavHeader(uint64_t frames, const WavShape &shape,
                               const std::optional<WavLoop> &loop) {
  const uint32_t bytesPerSample = shape.bits / 8;
  const uint64_t data = frames * shape.channels * bytesPerSample;
  const uint64_t extra = loop ? 8 + smplBodyBytes : 0;
  // An odd count of data bytes is followed by a pad byte.
  const uint64_t pad = data & 1;
  const bool rf64 = data + extra + pad > riffDataLimit;
  Bytes h;
  if (rf64) {
    h.tag("RF64");
    h.le(0xFFFFFFFF, 4);
    h.tag("WAVE");
    h.tag("ds64");
    h.le(28, 4);
    h.le(72 + extra + data + pad, 8); // the RIFF size: the file's length - 8
    h.le(data, 8);
    h.le(frames, 8);
    h.le(0, 4); // no further 64-bit chunk sizes
  } else {
    h.tag("RIFF");
    h.le(36 + extra + data + pad, 4);
    h.tag("WAVE");
  }
  h.tag("fmt ");
  h.le(16, 4);
  h.le(1, 2); // integer PCM
  h.le(shape.channels, 2);
  h.le(shape.rate, 4);
  h.le(shape.rate * shape.channels * bytesPerSample, 4);
  h.le(shape.channels * bytesPerSample, 2);
  h.le(shape.bits, 2);
  if (loop)
    smplChunk(h, shape, *loop);
  h.tag("data");
  h.le(rf64 ? 0xFFFFFFFF : data, 4);
  return h.out;
}

} // namespace fcreplay::cli
