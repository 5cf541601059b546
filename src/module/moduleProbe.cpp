// Telling a module from other files, from its first bytes and its size.
#include "module/moduleProbe.h"

#include <algorithm>

#include "module/format.h"

namespace fcreplay {

namespace {

// The bytes of a file as far as they are known: `known` bytes given, and, when
// `whole`, every byte from there to the end of the file reads 0 as the player
// reads it.
struct knownBytes {
  const uint8_t *bytes;
  uint64_t known;
  bool whole;

  bool has(uint64_t offset) const { return offset < known || whole; }
  uint8_t at(uint32_t offset) const { return offset < known ? bytes[offset] : uint8_t(0); }
};

// Whether the section of `length` bytes at `offset` ends within the file.
bool inside(uint64_t offset, uint64_t length, uint64_t fileSize) {
  return offset + length <= fileSize;
}

} // namespace

moduleRecognition recogniseModule(const uint8_t *bytes, size_t size, uint64_t fileSize) {
  moduleRecognition result;
  if (bytes == nullptr)
    size = 0;
  const knownBytes file{bytes, fileSize != 0 ? std::min<uint64_t>(size, fileSize) : size,
                        fileSize != 0 && size >= fileSize};
  const auto reader = layoutReader{[&file](uint32_t offset) { return file.at(offset); }};

  // The tag, and the 0 byte behind it (a byte not given reads 0).
  if (!file.has(hdrTag + 3))
    return result;
  result.kind = moduleKindOf(reader);
  if (result.kind == moduleKind::none)
    return result;
  const bool fc14 = result.kind == moduleKind::fc14;
  const uint32_t headerSize = fc14 ? fc14TrackTableStart : smodTrackTableStart;

  // The track table's length.
  if (!file.has(hdrTrackTableLength + 3)) {
    result.verdict = moduleVerdict::playable;
    result.confidence = probeTagOnly;
    return result;
  }
  const uint32_t trackLength = reader.be32(hdrTrackTableLength);
  if (trackLength / trackStepSize == 0) {
    result.verdict = moduleVerdict::noTrackStep;
    return result;
  }
  if (!file.has(headerSize - 1)) {
    result.verdict = moduleVerdict::playable;
    result.confidence = probeTagOnly;
    return result;
  }

  // The patterns the reachable track steps name (steps past the end of the
  // file name pattern 0): something to play once one starts inside the file.
  // A pattern's place is 32-bit, wrapping as the engine computes it.
  const uint32_t patternStart = reader.be32(hdrPatternOffset);
  const uint64_t reachable = std::min<uint64_t>(trackLength / trackStepSize, reachableTrackSteps);
  bool patternInside = false;
  bool unknown = fileSize == 0;
  for (uint64_t s = 0; s < reachable && !patternInside; ++s) {
    for (uint32_t j = 0; j < trackChannels && !patternInside; ++j) {
      const uint64_t at = headerSize + trackStepSize * s + trackChannelBytes * j;
      if (!file.has(at)) {
        unknown = true;
        continue;
      }
      const uint32_t pattern = patternStart + patternSize * uint32_t(reader.byteAt(uint32_t(at)));
      if (fileSize != 0 ? pattern < fileSize : pattern < file.known)
        patternInside = true;
    }
  }
  if (!patternInside && !unknown) {
    result.verdict = moduleVerdict::noTrackStep;
    return result;
  }
  result.verdict = moduleVerdict::playable;
  if (!patternInside || fileSize == 0) {
    result.confidence = probeHeaderRead;
    return result;
  }

  // Every section the header declares inside the file.
  bool intact = inside(headerSize, trackLength, fileSize) &&
                inside(patternStart, reader.be32(hdrPatternLength), fileSize) &&
                inside(reader.be32(hdrFreqSeqOffset), reader.be32(hdrFreqSeqLength), fileSize) &&
                inside(reader.be32(hdrVolSeqOffset), reader.be32(hdrVolSeqLength), fileSize);
  uint64_t sampleBytes = 0;
  for (uint32_t i = 0; i < sampleCount; ++i)
    sampleBytes += sampleSpan(fc14, reader.sample(i).length);
  intact = intact && inside(reader.be32(hdrSampleDataOffset), sampleBytes, fileSize);
  if (fc14) {
    uint64_t waveBytes = 0;
    for (uint32_t k = 0; k < fc14WaveformCount; ++k)
      waveBytes += 2 * uint64_t(reader.byteAt(hdrWaveLengths + k));
    intact = intact && inside(reader.be32(hdrWaveDataOffset), waveBytes, fileSize);
  }
  result.confidence = intact ? probeWhole : probeHeaderRead;
  return result;
}

} // namespace fcreplay
