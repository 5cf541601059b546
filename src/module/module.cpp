// Module recognition, module information and the sample/waveform directory.
#include "module/module.h"

#include "module/format.h"
#include "module/moduleLayout.h"
#include "module/moduleProbe.h"
#include "module/smodWaveforms.h"

namespace fcreplay {

const uint8_t silentRegion[2] = {0, 0};

namespace {

// Image offsets are 32-bit and wrap like the engine's own offset arithmetic;
// an offset that does not fit an int indexes below the image and reads 0.
auto viewReader(fcModule &module) {
  return layoutReader{[&module](uint32_t offset) -> uint8_t { return module.imageByte(offset); }};
}

// Clears the sample word at `offset`. Through moduleBytes, so a word outside
// the image changes nothing but the view's stand-by byte, which stays 0.
void clearWord(fcModule &module, uint32_t offset) {
  module.writeImage(offset, 0);
  module.writeImage(offset + 1, 0);
}

} // namespace

void fcModule::writeImage(uint32_t offset, uint8_t value) {
  unsigned char &byte = imageByte(offset);
  if (imageUndo == nullptr || &byte == &moduleBytes.fallback) {
    byte = value;
    return;
  }
  uint8_t *start = moduleBytes.getStart();
  imageUndo->write(start, static_cast<uint32_t>(&byte - start), value);
}

uint16_t fcModule::readBe16(uint32_t offset) { return viewReader(*this).be16(offset); }

uint32_t fcModule::readBe32(uint32_t offset) { return viewReader(*this).be32(offset); }

// The voices read sample data through plain pointers, without the views, so a
// region that a crafted module places (partly) past the image end is cut here.
// A voice plays a region of length 0 as one byte at its address, so a region
// is safe once its address lies inside the image and its words end by the
// image end. All arithmetic is 64-bit and no pointer is formed outside the
// image.
sampleSlot fcModule::imageRegion(uint32_t offset, uint16_t length, uint16_t repeatOffset,
                                 uint16_t repeatLength) {
  const uint64_t size = moduleBytes.getSize();
  if (uint64_t(offset) >= size)
    return sampleSlot{silentRegion, 0, 0, 0};

  sampleSlot slot{moduleBytes.getStart() + offset, length, repeatOffset, repeatLength};
  const uint64_t room = size - offset; // bytes from the region start to the image end
  if (2 * uint64_t(length) > room)
    slot.length = static_cast<uint16_t>(room / 2);

  const uint64_t repeatStart = uint64_t(offset) + repeatOffset;
  if (repeatStart >= size) {
    slot.repeatOffset = 0;
    slot.repeatLength = 0;
  } else if (2 * uint64_t(repeatLength) > size - repeatStart) {
    slot.repeatLength = static_cast<uint16_t>((size - repeatStart) / 2);
  }
  return slot;
}

bool fcModule::fcInit(uint8_t *image, uint32_t size) {
  const auto reader = viewReader(*this);
  // 1. Bind the views; with size 0 both stay unbound and every read yields 0.
  moduleSigned.setBuffer(reinterpret_cast<signed char *>(image), size);
  moduleBytes.setBuffer(image, size);

  // 2-4. Recognise the variant by its tag and a 0 byte behind it.
  const moduleKind kind = moduleKindOf(reader);
  moduleInfo.isSmod = kind == moduleKind::smod;
  moduleInfo.isFc14 = kind == moduleKind::fc14;
  if (!moduleInfo.isSmod && !moduleInfo.isFc14)
    return false;

  // An image of 4 to 7 bytes can carry a tag but has no room for the silent
  // sequence, which would then start before the image. Such an image is
  // refused like an unrecognised one, before anything is written.
  if (size < silentSequenceSize) {
    moduleInfo.isSmod = false;
    moduleInfo.isFc14 = false;
    return false;
  }

  // 5. The silent sequence replaces the image's last eight bytes.
  moduleInfo.silentSeqPos = size - silentSequenceSize;
  for (uint32_t i = 0; i < silentSequenceSize; ++i)
    writeImage(moduleInfo.silentSeqPos + i, silentSequence[i]);

  // 6. (The play state is reset by the engine start that follows.)

  // 7-8. Section offsets and sequence counts from the header.
  const bool smod = moduleInfo.isSmod;
  moduleInfo.trackTableStart = smod ? smodTrackTableStart : fc14TrackTableStart;
  moduleInfo.patternDataStart = readBe32(hdrPatternOffset);
  moduleInfo.freqSeqStart = readBe32(hdrFreqSeqOffset);
  moduleInfo.freqSeqCount = readBe32(hdrFreqSeqLength) / sequenceSize;
  moduleInfo.volSeqStart = readBe32(hdrVolSeqOffset);
  moduleInfo.volSeqCount = readBe32(hdrVolSeqLength) / sequenceSize;

  // 9. Samples 0-9. R runs through the sample data: SMOD samples lie back to
  // back; a non-empty FC14 sample is followed by a word that belongs to no
  // sample. The zeroing decisions use the descriptor values as read; the
  // directory entry is cut to the image (imageRegion).
  uint32_t r = readBe32(hdrSampleDataOffset);
  for (uint32_t i = 0; i < sampleCount; ++i) {
    const sampleDescriptor d = reader.sample(i);
    sampleSlots[i] = imageRegion(r, d.length, d.repeatOffset, d.repeatLength);

    // A one-shot SMOD sample starts with a silent word.
    if (smod && d.repeatLength == 1)
      clearWord(*this, r);

    // A one-shot FC14 sample gets the word behind its data cleared, unless a
    // sample pack starts there (a sample of length 0 in front of a pack).
    if (!smod && d.repeatLength == 1 && !reader.tagAt(r + 2 * uint32_t(d.length), packTag))
      clearWord(*this, r + 2 * uint32_t(d.length));

    r += sampleSpan(!smod, d.length);
  }

  // 10. Waveforms: the built-in set for SMOD (entries 57-89 stay empty), the
  // module's own 80 waveforms for FC14.
  if (smod) {
    const auto *base = reinterpret_cast<const uint8_t *>(smodWaveformData);
    for (uint32_t k = 0; k < smodWaveformCount; ++k) {
      const smodWaveformEntry &e = smodWaveformDirectory[k];
      sampleSlots[firstWaveformSlot + k] =
          sampleSlot{base + e.offset, e.length, e.repeatOffset, e.repeatLength};
    }
    for (uint32_t k = firstWaveformSlot + smodWaveformCount; k < slotCount; ++k)
      sampleSlots[k] = sampleSlot{nullptr, 0, 0, 0};
  } else {
    uint32_t w = readBe32(hdrWaveDataOffset);
    for (uint32_t k = 0; k < fc14WaveformCount; ++k) {
      const uint16_t n = imageByte(hdrWaveLengths + k);
      sampleSlots[firstWaveformSlot + k] = imageRegion(w, n, 0, n);
      w += 2 * uint32_t(n);
    }
  }

  return true;
}

} // namespace fcreplay
