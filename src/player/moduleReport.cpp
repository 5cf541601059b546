// What the player tells about its module: the details read from the header and
// the sections that reach past the end of the file.
#include <algorithm>
#include <string>

#include "fcreplay/fcreplay.hpp"
#include "module/format.h"
#include "module/moduleLayout.h"
#include "player/playerImpl.h"

namespace fcreplay {

ModuleDetails Player::details() const {
  ModuleDetails details;
  if (!isLoaded())
    return details;
  const std::vector<uint8_t> &file = impl->file;
  const auto reader = boundedReader(file);
  const fcEngine &engine = *impl->engine;
  const bool fc14 = engine.moduleInfo.isFc14;
  details.variant = fc14 ? Variant::fc14 : Variant::smod;
  details.fileSize = uint32_t(file.size());
  details.trackSteps = reader.be32(hdrTrackTableLength) / trackStepSize;
  details.startStep = impl->startStep;
  details.startSpeed = impl->startSpeed;
  details.patterns = reader.be32(hdrPatternLength) / patternSize;
  details.freqSeqs = reader.be32(hdrFreqSeqLength) / sequenceSize;
  details.volSeqs = reader.be32(hdrVolSeqLength) / sequenceSize;
  uint32_t offset = reader.be32(hdrSampleDataOffset);
  for (uint32_t i = 0; i < sampleCount; ++i) {
    const sampleDescriptor d = reader.sample(i);
    SampleInfo &sample = details.samples[i];
    sample.length = d.length;
    sample.repeatOffset = d.repeatOffset;
    sample.repeatLength = d.repeatLength;
    sample.pack = d.length != 0 && reader.tagAt(offset, packTag);
    offset += sampleSpan(fc14, d.length);
  }
  for (uint32_t k = 0; k < fc14WaveformCount; ++k) {
    details.waveformLengths[k] =
        fc14 ? reader.byteAt(hdrWaveLengths + k) : engine.sampleSlots[firstWaveformSlot + k].length;
    if (details.waveformLengths[k] != 0)
      ++details.waveformsInUse;
  }
  return details;
}

namespace {

Damage pastEnd(Damage::Section section, const char *what, uint64_t end, uint64_t size) {
  const uint64_t missing = end - size;
  const std::string name = what;
  return {section, missing,
          name + " reach" + (name.back() == 's' ? "" : "es") + " " + std::to_string(missing) +
              (missing == 1 ? " byte" : " bytes") + " past the end of the file"};
}

} // namespace

std::vector<Damage> Player::damage() const {
  std::vector<Damage> found;
  if (!isLoaded())
    return found;
  // Every offset read below lies in the header or in the track table.
  const std::vector<uint8_t> &file = impl->file;
  const auto reader = boundedReader(file);
  const uint64_t size = file.size();
  const bool fc14 = impl->engine->moduleInfo.isFc14;
  const uint64_t header = fc14 ? fc14TrackTableStart : smodTrackTableStart;
  if (size < header) {
    found.push_back({Damage::Section::header, header - size,
                     "the file is shorter than the " + std::to_string(header) + "-byte header"});
    return found;
  }

  const uint64_t trackLength = reader.be32(hdrTrackTableLength);
  if (header + trackLength > size)
    found.push_back(
        pastEnd(Damage::Section::trackTable, "the track table", header + trackLength, size));

  // The patterns that the track table names.
  const uint64_t steps = trackLength / trackStepSize;
  int highest = -1;
  for (uint64_t s = 0; s < steps && header + trackStepSize * s < size; ++s)
    for (uint64_t j = 0; j < 4; ++j)
      highest =
          std::max<int>(highest, int(reader.byteAt(uint32_t(header + trackStepSize * s + 3 * j))));
  const uint64_t patternsEnd = reader.be32(hdrPatternOffset) + patternSize * uint64_t(highest + 1);
  if (highest >= 0 && patternsEnd > size)
    found.push_back(pastEnd(Damage::Section::patterns, "the patterns", patternsEnd, size));

  const uint64_t freqEnd = reader.be32(hdrFreqSeqOffset) +
                           sequenceSize * uint64_t(reader.be32(hdrFreqSeqLength) / sequenceSize);
  if (freqEnd > size)
    found.push_back(pastEnd(Damage::Section::freqSeqs, "the frequency sequences", freqEnd, size));
  const uint64_t volEnd = reader.be32(hdrVolSeqOffset) +
                          sequenceSize * uint64_t(reader.be32(hdrVolSeqLength) / sequenceSize);
  if (volEnd > size)
    found.push_back(pastEnd(Damage::Section::volSeqs, "the volume sequences", volEnd, size));

  uint64_t offset = reader.be32(hdrSampleDataOffset), samplesEnd = 0;
  for (uint32_t i = 0; i < sampleCount; ++i) {
    const uint16_t length = reader.sample(i).length;
    samplesEnd = std::max(samplesEnd, offset + 2 * uint64_t(length));
    offset += sampleSpan(fc14, length);
  }
  if (samplesEnd > size)
    found.push_back(pastEnd(Damage::Section::samples, "the sample data", samplesEnd, size));

  if (fc14) {
    uint64_t wavesEnd = reader.be32(hdrWaveDataOffset);
    for (uint32_t k = 0; k < fc14WaveformCount; ++k)
      wavesEnd += 2 * uint64_t(reader.byteAt(hdrWaveLengths + k));
    if (wavesEnd > size)
      found.push_back(pastEnd(Damage::Section::waveforms, "the waveforms", wavesEnd, size));
  }
  return found;
}

} // namespace fcreplay
