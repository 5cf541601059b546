// What the player tells about its module: the details read from the header and
// the sections that reach past the end of the file, read once at the load.
#include <algorithm>
#include <string>

#include "fcreplay/fcreplay.hpp"
#include "module/format.h"
#include "module/moduleLayout.h"
#include "player/playerImpl.h"

namespace fcreplay {

// Reads the counts and sample table through a bounded view of the file, while the variant comes
// from the loaded engine. Each count is a header length divided by its item size, so a length that
// is not a multiple drops the remainder.
ModuleDetails Player::Impl::readDetails() {
  ModuleDetails details;
  const std::span<const uint8_t> file = fileView();
  const auto reader = boundedReader(file);
  const fcEngine &engine = *this->engine;
  const bool fc14 = engine.moduleInfo.isFc14;
  details.variant = fc14 ? Variant::fc14 : Variant::smod;
  details.fileSize = uint32_t(file.size());
  details.trackSteps = reader.be32(hdrTrackTableLength) / trackStepSize;
  details.patterns = reader.be32(hdrPatternLength) / patternSize;
  details.freqSeqs = reader.be32(hdrFreqSeqLength) / sequenceSize;
  details.volSeqs = reader.be32(hdrVolSeqLength) / sequenceSize;
  // Sample data starts at this offset, and each sample's span is added after its pack check, so
  // sample i is checked at the sum of the spans before it.
  uint32_t offset = reader.be32(hdrSampleDataOffset);
  for (uint32_t i = 0; i < sampleCount; ++i) {
    const sampleDescriptor d = reader.sample(i);
    SampleInfo &sample = details.samples[i];
    sample.length = d.length;
    sample.repeatOffset = d.repeatOffset;
    sample.repeatLength = d.repeatLength;
    // A zero-length sample is never reported as a pack, even if the tag bytes happen to sit at its
    // offset.
    sample.pack = d.length != 0 && reader.tagAt(offset, packTag);
    offset += sampleSpan(fc14, d.length);
  }
  for (uint32_t k = 0; k < fc14WaveformCount; ++k) {
    // fc14 modules keep waveform lengths in a byte table in the header; other modules take them
    // from the engine's sample slots starting at firstWaveformSlot.
    details.waveformLengths[k] =
        fc14 ? reader.byteAt(hdrWaveLengths + k) : engine.sampleSlots[firstWaveformSlot + k].length;
    if (details.waveformLengths[k] != 0)
      ++details.waveformsInUse;
  }
  return details;
}

namespace {

// A name ending in 's' takes "reach" and any other takes "reaches". For example, "the patterns"
// with end 101 and size 100 gives "the patterns reach 1 byte past the end of the file". Every
// caller passes only end > size, so missing is at least 1.
Damage pastEnd(Damage::Section section, const char *what, uint64_t end, uint64_t size) {
  const uint64_t missing = end - size;
  const std::string name = what;
  return {section, missing,
          name + " reach" + (name.back() == 's' ? "" : "es") + " " + std::to_string(missing) +
              (missing == 1 ? " byte" : " bytes") + " past the end of the file"};
}

// What the song can reach from its track table: the patterns the steps name,
// the volume sequences the notes of those patterns select (with the steps'
// sound transposes), the frequency sequences those name or jump to, and the
// sounds (samples and waveforms) the frequency sequences select.
struct SongUse {
  // Each vector has one entry per value its index can take: pattern, frequency-sequence and sound
  // numbers are bytes, and volume-sequence numbers are masked to six bits.
  std::vector<bool> patterns = std::vector<bool>(256);
  std::vector<bool> volSeqs = std::vector<bool>(64);
  std::vector<bool> freqSeqs = std::vector<bool>(256);
  std::vector<bool> sounds = std::vector<bool>(256);
};

// Marks what is reachable in three stages. Track steps lead to patterns and their volume
// sequences. Volume sequences lead to frequency sequences. A worklist then walks the frequency
// sequences, following jumps and collecting the sounds they select.
template <typename Reader>
SongUse songUse(const Reader &reader, uint64_t size, bool fc14, uint64_t trackStart) {
  SongUse use;
  const uint32_t patternStart = reader.be32(hdrPatternOffset);
  const uint32_t freqStart = reader.be32(hdrFreqSeqOffset);
  const uint32_t freqCount = reader.be32(hdrFreqSeqLength) / sequenceSize;
  const uint32_t volStart = reader.be32(hdrVolSeqOffset);
  const uint32_t volCount = reader.be32(hdrVolSeqLength) / sequenceSize;
  const uint64_t steps = reader.be32(hdrTrackTableLength) / trackStepSize;
  // Pattern and sound transpose pairs, each looked at once.
  std::vector<bool> seen(256 * 256);
  // Stops at the header's step count or at the first step that starts at or past the end of the
  // file, whichever comes first.
  for (uint64_t s = 0; s < steps && trackStart + trackStepSize * s < size; ++s) {
    for (uint32_t j = 0; j < 4; ++j) {
      // A step holds four 3-byte voice entries. Byte 0 is the pattern and byte 2 the sound
      // transpose.
      const auto step = uint32_t(trackStart + trackStepSize * s + 3 * j);
      const uint8_t pattern = reader.byteAt(step);
      const uint8_t soundTranspose = reader.byteAt(step + 2);
      use.patterns[pattern] = true;
      // The volume sequences a pattern reaches depend only on the pattern and the transpose, so a
      // repeated pair has nothing new to scan.
      if (seen[pattern * 256u + soundTranspose])
        continue;
      seen[pattern * 256u + soundTranspose] = true;
      const uint32_t base = patternStart + patternSize * uint32_t(pattern);
      for (uint32_t at = 0; at < patternSize; at += 2) {
        const uint8_t note = reader.byteAt(base + at);
        if (fc14 && note == fc14PatternEnd)
          break;
        if (note == 0)
          continue;
        // The low six bits of the byte after the note, plus the transpose, wrapped to six bits: 62
        // with transpose 3 gives 65 & 63 = 1. Numbers at or past the header's volume count are not
        // marked.
        const uint32_t vol =
            (uint32_t(reader.byteAt(base + at + 1) & 0x3F) + soundTranspose) & 0x3F;
        if (vol < volCount)
          use.volSeqs[vol] = true;
      }
    }
  }
  std::vector<uint32_t> work;
  for (uint32_t v = 0; v < 64; ++v) {
    // Byte 1 of a volume sequence names its frequency sequence. Each one is queued once, and only
    // if it is below the header's frequency count.
    const uint8_t freq = reader.byteAt(volStart + sequenceSize * v + 1);
    if (use.volSeqs[v] && freq < freqCount && !use.freqSeqs[freq]) {
      use.freqSeqs[freq] = true;
      work.push_back(freq);
    }
  }
  // A sequence is marked before it is queued, so each is scanned at most once and jump cycles end.
  while (!work.empty()) {
    const uint32_t base = freqStart + sequenceSize * work.back();
    work.pop_back();
    // Commands are stepped over by their argument widths, and any other byte advances one. A jump
    // marks its target by its raw number and ends the scan of this sequence.
    for (uint32_t at = 0; at < sequenceSize;) {
      const uint8_t command = reader.byteAt(base + at);
      const uint8_t value = reader.byteAt(base + at + 1);
      switch (command) {
      case 0xE1: // the end
        at = sequenceSize;
        break;
      case 0xE2: // set sound
      case 0xE4: // change sound
      case 0xE9: // a sound of a pack
        use.sounds[value] = true;
        at += command == 0xE9 ? 3 : 2;
        break;
      case 0xE7: // jump to another sequence
        if (!use.freqSeqs[value]) {
          use.freqSeqs[value] = true;
          work.push_back(value);
        }
        at = sequenceSize;
        break;
      case 0xE0: // loop
      case 0xE8: // sustain
        at += 2;
        break;
      case 0xE3: // vibrato
      case 0xEA: // pitch bend
        at += 3;
        break;
      default:
        ++at;
      }
    }
  }
  return use;
}

// The end of the furthest of `used` items of `itemSize` bytes from `start`;
// 0 when none is used.
uint64_t usedEnd(uint64_t start, uint64_t itemSize, const std::vector<bool> &used) {
  // Scans from the highest index down, so the first set entry gives the end. Item 5 of 64-byte
  // items starting at 1000 ends at 1000 + 64 * 6 = 1384.
  for (size_t i = used.size(); i-- > 0;)
    if (used[i])
      return start + itemSize * (i + 1);
  return 0;
}

} // namespace

// Returns one entry per section whose reachable parts lie past the end of the file. If the file is
// shorter than the header, that is the only entry returned and nothing else is checked.
std::vector<Damage> Player::Impl::readDamage() {
  std::vector<Damage> found;
  // Every offset read below lies in the header or in the track table.
  const std::span<const uint8_t> file = fileView();
  const auto reader = boundedReader(file);
  const uint64_t size = file.size();
  const bool fc14 = engine->moduleInfo.isFc14;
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

  const SongUse use = songUse(reader, size, fc14, header);
  const uint64_t patternsEnd = usedEnd(reader.be32(hdrPatternOffset), patternSize, use.patterns);
  if (patternsEnd > size)
    found.push_back(pastEnd(Damage::Section::patterns, "the patterns", patternsEnd, size));
  const uint64_t freqEnd = usedEnd(reader.be32(hdrFreqSeqOffset), sequenceSize, use.freqSeqs);
  if (freqEnd > size)
    found.push_back(pastEnd(Damage::Section::freqSeqs, "the frequency sequences", freqEnd, size));
  const uint64_t volEnd = usedEnd(reader.be32(hdrVolSeqOffset), sequenceSize, use.volSeqs);
  if (volEnd > size)
    found.push_back(pastEnd(Damage::Section::volSeqs, "the volume sequences", volEnd, size));

  // Only samples the song reaches set the end, at 2 bytes per length unit. Every sample's span
  // still moves the offset on, so the samples after it are located correctly.
  uint64_t offset = reader.be32(hdrSampleDataOffset), samplesEnd = 0;
  for (uint32_t i = 0; i < sampleCount; ++i) {
    const uint16_t length = reader.sample(i).length;
    if (use.sounds[i])
      samplesEnd = std::max(samplesEnd, offset + 2 * uint64_t(length));
    offset += sampleSpan(fc14, length);
  }
  if (samplesEnd > size)
    found.push_back(pastEnd(Damage::Section::samples, "the sample data", samplesEnd, size));

  if (fc14) {
    // fc14 waveforms lie back to back from the waveform data offset, each twice its header length
    // byte. Only waveforms whose sound slots the song reaches can set the end.
    uint64_t waveStart = reader.be32(hdrWaveDataOffset), wavesEnd = 0;
    for (uint32_t k = 0; k < fc14WaveformCount; ++k) {
      const uint64_t length = 2 * uint64_t(reader.byteAt(hdrWaveLengths + k));
      if (use.sounds[firstWaveformSlot + k])
        wavesEnd = std::max(wavesEnd, waveStart + length);
      waveStart += length;
    }
    if (wavesEnd > size)
      found.push_back(pastEnd(Damage::Section::waveforms, "the waveforms", wavesEnd, size));
  }
  return found;
}

ModuleDetails Player::details() const {
  if (!isLoaded())
    return {};
  ModuleDetails details = impl->details;
  // The start step and speed come from the atomically loaded published snapshot, not from the
  // details kept at the load.
  const Player::Impl::Snapshot published = impl->published.load();
  details.startStep = published.startStep;
  details.startSpeed = published.startSpeed;
  return details;
}

uint32_t Player::trackSteps() const { return isLoaded() ? impl->details.trackSteps : 0; }

std::vector<Damage> Player::damage() const {
  return isLoaded() ? impl->damage : std::vector<Damage>{};
}

} // namespace fcreplay
