// Where the module's sounds lie: the samples and sample pack entries found
// from the header's descriptors as the engine finds them, the waveforms from
// the FC14 length table or the built-in SMOD set. Read from the file's bytes
// as loaded, never from the image the engine plays (which holds its writes).
#include <algorithm>

#include "fcreplay/fcreplay.hpp"
#include "module/format.h"
#include "module/moduleLayout.h"
#include "module/smodWaveforms.h"
#include "player/playerImpl.h"

namespace fcreplay {

namespace {

// The region of `bytes` bytes at `offset`, cut at the end of the file.
std::span<const uint8_t> fileRegion(std::span<const uint8_t> file, uint64_t offset,
                                    uint64_t bytes) {
  if (offset >= file.size())
    return {};
  return file.subspan(size_t(offset), size_t(std::min<uint64_t>(bytes, file.size() - offset)));
}

ByteView viewOf(std::span<const uint8_t> bytes) { return {bytes.data(), bytes.size()}; }

} // namespace

std::vector<SoundData> Player::sounds() const {
  std::vector<SoundData> out;
  if (!isLoaded())
    return out;
  const std::span<const uint8_t> file = impl->fileView();
  const auto reader = boundedReader(file);
  const bool fc14 = reader.recognise(fc14Tag);
  uint32_t offset = reader.be32(hdrSampleDataOffset);
  for (uint32_t i = 0; i < sampleCount; ++i) {
    const sampleDescriptor d = reader.sample(i);
    const uint32_t start = offset;
    offset += sampleSpan(fc14, d.length);
    if (d.length == 0)
      continue;
    if (!reader.tagAt(start, packTag)) {
      SoundData sound;
      sound.sound = i;
      sound.offset = start;
      sound.declaredBytes = 2u * d.length;
      sound.bytes = viewOf(fileRegion(file, start, sound.declaredBytes));
      sound.repeatOffset = d.repeatOffset;
      sound.repeatBytes = 2u * d.repeatLength;
      out.push_back(sound);
      continue;
    }
    for (uint32_t k = 0; k < packEntryCount; ++k) {
      const uint32_t entry = start + packDirectoryOffset + packEntrySize * k;
      const uint16_t length = reader.be16(entry + 4);
      if (length == 0)
        continue;
      SoundData sound;
      sound.sound = i;
      sound.packEntry = int(k);
      const uint64_t at = uint64_t(start) + packDataOffset + reader.be32(entry);
      sound.offset = uint32_t(std::min<uint64_t>(at, UINT32_MAX));
      sound.declaredBytes = 2u * length;
      sound.bytes = viewOf(fileRegion(file, at, sound.declaredBytes));
      sound.repeatOffset = reader.be16(entry + 6);
      sound.repeatBytes = 2u * reader.be16(entry + 8);
      out.push_back(sound);
    }
  }
  if (fc14) {
    uint32_t at = reader.be32(hdrWaveDataOffset);
    for (uint32_t k = 0; k < fc14WaveformCount; ++k) {
      const uint32_t bytes = 2u * reader.byteAt(hdrWaveLengths + k);
      if (bytes != 0) {
        SoundData sound;
        sound.sound = firstWaveformSlot + k;
        sound.offset = at;
        sound.declaredBytes = bytes;
        sound.bytes = viewOf(fileRegion(file, at, bytes));
        sound.repeatBytes = bytes;
        out.push_back(sound);
      }
      at += bytes;
    }
  } else {
    for (uint32_t k = 0; k < 47; ++k) {
      const smodWaveformEntry &e = smodWaveformDirectory[k];
      SoundData sound;
      sound.sound = firstWaveformSlot + k;
      sound.builtIn = true;
      sound.declaredBytes = 2u * e.length;
      sound.bytes = {reinterpret_cast<const uint8_t *>(smodWaveformData) + e.offset,
                     sound.declaredBytes};
      sound.repeatOffset = e.repeatOffset;
      sound.repeatBytes = 2u * e.repeatLength;
      out.push_back(sound);
    }
  }
  return out;
}

} // namespace fcreplay
