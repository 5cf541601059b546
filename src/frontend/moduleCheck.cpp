// Tells whether the loaded module's sections lie inside its file: the check
// with which the program refuses truncated or damaged files. The engine
// itself plays such a module (bytes outside the image read as 0, regions are
// cut at its end); the program reports it instead, unless asked to play it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fcreplay/fcreplay.h"
#include "frontend/imageRead.h"
#include "frontend/replayer.h"
#include "module/module.h"

namespace fcreplay {

namespace {

std::string pastEnd(const char *what, uint64_t end, uint64_t size) {
  return std::string(what) + " reach" + (std::string(what).back() == 's' ? "" : "es") + " " +
         std::to_string(end - size) + " bytes past the end of the file";
}

} // namespace

std::string moduleDamage() {
  if (!isLoaded())
    return {};
  // The file's bytes: the loaded image less its spare bytes. Every offset
  // read below lies in the header or in the track table, both below 4 GiB.
  const uint8_t *bytes = pristineImage();
  const uint32_t image = pristineSize();
  const uint32_t size = image >= spareBytes ? image - spareBytes : 0;
  const bool fc14 = moduleInfo.isFc14;
  const uint64_t header = fc14 ? 180 : 100;
  if (size < header)
    return "the file is shorter than the " + std::to_string(header) + "-byte header";

  const uint64_t trackLength = be32(bytes, size, 4);
  if (header + trackLength > size)
    return pastEnd("the track table", header + trackLength, size);

  // The patterns that the track table names.
  const uint64_t steps = trackLength / 13;
  int highest = -1;
  for (uint64_t s = 0; s < steps; ++s)
    for (uint64_t j = 0; j < 4; ++j)
      highest = std::max<int>(highest, int(byteAt(bytes, size, uint32_t(header + 13 * s + 3 * j))));
  const uint64_t patternsEnd = be32(bytes, size, 8) + 64 * uint64_t(highest + 1);
  if (highest >= 0 && patternsEnd > size)
    return pastEnd("the patterns", patternsEnd, size);

  const uint64_t freqEnd = be32(bytes, size, 16) + 64 * uint64_t(be32(bytes, size, 20) / 64);
  if (freqEnd > size)
    return pastEnd("the frequency sequences", freqEnd, size);
  const uint64_t volEnd = be32(bytes, size, 24) + 64 * uint64_t(be32(bytes, size, 28) / 64);
  if (volEnd > size)
    return pastEnd("the volume sequences", volEnd, size);

  uint64_t offset = be32(bytes, size, 32), samplesEnd = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    const uint64_t length = be16(bytes, size, 40 + 6 * i);
    samplesEnd = std::max(samplesEnd, offset + 2 * length);
    offset += 2 * length + (fc14 && length != 0 ? 2 : 0);
  }
  if (samplesEnd > size)
    return pastEnd("the sample data", samplesEnd, size);

  if (fc14) {
    uint64_t wavesEnd = be32(bytes, size, 36);
    for (uint32_t k = 0; k < 80; ++k)
      wavesEnd += 2 * byteAt(bytes, size, 100 + k);
    if (wavesEnd > size)
      return pastEnd("the waveforms", wavesEnd, size);
  }
  return {};
}

} // namespace fcreplay
