// Module recognition, module information and the sample/waveform directory.
#include "module/module.h"

#include "module/format.h"
#include "module/smodWaveforms.h"
#include "replay/engine.h"

namespace fcreplay {

// Constructed unbound, moduleBytes first; fcInit binds them to the image.
smartPtr<unsigned char> moduleBytes;
smartPtr<signed char> moduleSigned;

ModuleInfo moduleInfo;
sampleSlot sampleSlots[slotCount];
const uint8_t silentRegion[2] = {0, 0};

namespace {

// Image offsets are 32-bit and wrap like the engine's own offset arithmetic;
// an offset that does not fit an int indexes below the image and reads 0.
inline unsigned char &imageByte(uint32_t offset) { return moduleBytes[static_cast<int>(offset)]; }

// Compares the bytes at `offset` with a 4-byte tag one by one, stopping at the
// first mismatch.
bool tagAt(uint32_t offset, const uint8_t (&tag)[4]) {
  for (uint32_t i = 0; i < 4; ++i)
    if (imageByte(offset + i) != tag[i])
      return false;
  return true;
}

// A tag at offset 0 followed by a 0 byte at offset 4.
bool recognise(const uint8_t (&tag)[4]) { return tagAt(0, tag) && imageByte(4) == 0; }

// Clears the sample word at `offset`. Through moduleBytes, so a word outside
// the image changes nothing but the view's stand-by byte, which stays 0.
void clearWord(uint32_t offset) {
  imageByte(offset) = 0;
  imageByte(offset + 1) = 0;
}

} // namespace

uint16_t readBe16(uint32_t offset) {
  return static_cast<uint16_t>(imageByte(offset) << 8 | imageByte(offset + 1));
}

uint32_t readBe32(uint32_t offset) {
  return uint32_t(imageByte(offset)) << 24 | uint32_t(imageByte(offset + 1)) << 16 |
         uint32_t(imageByte(offset + 2)) << 8 | uint32_t(imageByte(offset + 3));
}

// The voices read sample data through plain pointers, without the views, so a
// region that a crafted module places (partly) past the image end is cut here.
// A voice plays a region of length 0 as one byte at its address, so a region
// is safe once its address lies inside the image and its words end by the
// image end. All arithmetic is 64-bit and no pointer is formed outside the
// image.
sampleSlot imageRegion(uint32_t offset, uint16_t length, uint16_t repeatOffset,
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

bool fcInit(uint8_t *image, uint32_t size, uint32_t startStep) {
  // 1. Bind the views; with size 0 both stay unbound and every read yields 0.
  moduleSigned.setBuffer(reinterpret_cast<signed char *>(image), size);
  moduleBytes.setBuffer(image, size);

  // 2-4. Recognise the variant by its tag and a 0 byte behind it.
  moduleInfo.isSmod = recognise(smodTag);
  moduleInfo.isFc14 = recognise(fc14Tag);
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
    imageByte(moduleInfo.silentSeqPos + i) = silentSequence[i];

  // 6. Reset the play state.
  fcResetPlayState();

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
    const uint32_t d = hdrSampleDescriptors + sampleDescriptorSize * i;
    const uint16_t length = readBe16(d);
    const uint16_t repeatOffset = readBe16(d + 2);
    const uint16_t repeatLength = readBe16(d + 4);
    sampleSlots[i] = imageRegion(r, length, repeatOffset, repeatLength);

    // A one-shot SMOD sample starts with a silent word.
    if (smod && repeatLength == 1)
      clearWord(r);

    r += 2 * uint32_t(length);

    if (!smod) {
      // A one-shot FC14 sample gets the word behind its data cleared, unless
      // a sample pack starts there (a sample of length 0 in front of a pack).
      const uint32_t p = r;
      if (repeatLength == 1 && !tagAt(p, packTag))
        clearWord(p);
      if (length != 0)
        r += 2;
    }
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

  // 11. Start the engine.
  fcEngineStart(startStep);
  return true;
}

} // namespace fcreplay
