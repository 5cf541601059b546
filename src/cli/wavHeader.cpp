// WAV and RF64 headers with the final sizes written up front, so that the file
// is right from its first byte on a pipe as well as on a disk.
#include "cli/wavHeader.h"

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

} // namespace

std::vector<uint8_t> wavHeader(uint64_t frames) {
  constexpr uint32_t channels = 2, bytesPerSample = 2, rate = 44100;
  const uint64_t data = frames * channels * bytesPerSample;
  const bool rf64 = data > riffDataLimit;
  Bytes h;
  if (rf64) {
    h.tag("RF64");
    h.le(0xFFFFFFFF, 4);
    h.tag("WAVE");
    h.tag("ds64");
    h.le(28, 4);
    h.le(72 + data, 8); // the RIFF size: the file's length - 8
    h.le(data, 8);
    h.le(frames, 8);
    h.le(0, 4); // no further 64-bit chunk sizes
  } else {
    h.tag("RIFF");
    h.le(36 + data, 4);
    h.tag("WAVE");
  }
  h.tag("fmt ");
  h.le(16, 4);
  h.le(1, 2); // integer PCM
  h.le(channels, 2);
  h.le(rate, 4);
  h.le(rate * channels * bytesPerSample, 4);
  h.le(channels * bytesPerSample, 2);
  h.le(8 * bytesPerSample, 2);
  h.tag("data");
  h.le(rf64 ? 0xFFFFFFFF : data, 4);
  return h.out;
}

} // namespace fcreplay::cli
