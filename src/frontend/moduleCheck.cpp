// Tells whether the loaded module's sections lie inside its file: the check
// with which the program refuses truncated or damaged files. The engine
// itself plays such a module (bytes outside the image read as 0, regions are
// cut at its end); the program reports it instead, unless asked to play it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fcreplay/fcreplay.h"
#include "frontend/replayer.h"
#include "module/module.h"

namespace fcreplay {

namespace {

struct FileView {
  const uint8_t *bytes;
  uint64_t size; // the file's length, without the spare bytes
  uint32_t byte(uint64_t at) const { return at < size ? bytes[at] : 0; }
  uint32_t be16(uint64_t at) const { return byte(at) << 8 | byte(at + 1); }
  uint32_t be32(uint64_t at) const { return be16(at) << 16 | be16(at + 2); }
};

std::string pastEnd(const char *what, uint64_t end, uint64_t size) {
  return std::string(what) + " reach" + (std::string(what).back() == 's' ? "" : "es") + " " +
         std::to_string(end - size) + " bytes past the end of the file";
}

} // namespace

std::string moduleDamage() {
  if (!isLoaded())
    return {};
  const uint32_t image = pristineSize();
  const FileView f{pristineImage(), image >= spareBytes ? uint64_t(image - spareBytes) : 0};
  const bool fc14 = moduleInfo.isFc14;
  const uint64_t header = fc14 ? 180 : 100;
  if (f.size < header)
    return "the file is shorter than the " + std::to_string(header) + "-byte header";

  const uint64_t trackLength = f.be32(4);
  if (header + trackLength > f.size)
    return pastEnd("the track table", header + trackLength, f.size);

  // The patterns that the track table names.
  const uint64_t steps = trackLength / 13;
  int highest = -1;
  for (uint64_t s = 0; s < steps; ++s)
    for (uint64_t j = 0; j < 4; ++j)
      highest = std::max<int>(highest, int(f.byte(header + 13 * s + 3 * j)));
  const uint64_t patternsEnd = f.be32(8) + 64 * uint64_t(highest + 1);
  if (highest >= 0 && patternsEnd > f.size)
    return pastEnd("the patterns", patternsEnd, f.size);

  const uint64_t freqEnd = f.be32(16) + 64 * uint64_t(f.be32(20) / 64);
  if (freqEnd > f.size)
    return pastEnd("the frequency sequences", freqEnd, f.size);
  const uint64_t volEnd = f.be32(24) + 64 * uint64_t(f.be32(28) / 64);
  if (volEnd > f.size)
    return pastEnd("the volume sequences", volEnd, f.size);

  uint64_t offset = f.be32(32), samplesEnd = 0;
  for (uint64_t i = 0; i < 10; ++i) {
    const uint64_t length = f.be16(40 + 6 * i);
    samplesEnd = std::max(samplesEnd, offset + 2 * length);
    offset += 2 * length + (fc14 && length != 0 ? 2 : 0);
  }
  if (samplesEnd > f.size)
    return pastEnd("the sample data", samplesEnd, f.size);

  if (fc14) {
    uint64_t wavesEnd = f.be32(36);
    for (uint64_t k = 0; k < 80; ++k)
      wavesEnd += 2 * f.byte(100 + k);
    if (wavesEnd > f.size)
      return pastEnd("the waveforms", wavesEnd, f.size);
  }
  return {};
}

} // namespace fcreplay
