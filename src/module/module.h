// Module recognition, module information and the sample/waveform directory of
// one module image.
#pragma once

#include <cstdint>

#include "module/imageUndo.h"
#include "support/smartPtr.h"

namespace fcreplay {

struct ModuleInfo {
  bool isSmod = false;
  bool isFc14 = false;
  uint32_t trackTableStart = 0;
  uint32_t patternDataStart = 0;
  uint32_t freqSeqStart = 0;
  uint32_t freqSeqCount = 0;
  uint32_t volSeqStart = 0;
  uint32_t volSeqCount = 0;
  uint32_t silentSeqPos = 0;
};

struct sampleSlot {
  const uint8_t *address;
  uint16_t length;       // words
  uint16_t repeatOffset; // bytes from address
  uint16_t repeatLength; // words
};

// Two zero bytes: the region that stands in for a sound lying outside the
// image.
extern const uint8_t silentRegion[2];

// One module image as the engine sees it: the two checked views of the image,
// the information read from its header and the directory of its sounds. The
// image itself belongs to whoever holds this record and must outlive it.
struct fcModule {
  smartPtr<unsigned char> moduleBytes;
  smartPtr<signed char> moduleSigned;
  ModuleInfo moduleInfo;
  // 0-9 samples, 10-89 waveforms. Never holds a region that reaches outside
  // the image or the built-in waveform set (see fcInit). In SMOD modules
  // entries 57-89 are empty (null address, all fields 0); whoever selects a
  // sound must treat a null address as silence.
  sampleSlot sampleSlots[90] = {};
  // Where the writes into the image are recorded, if anywhere (see
  // writeImage).
  ImageUndo *imageUndo = nullptr;

  // Recognises the image, writes the silent sequence over its last eight
  // bytes, resets the play state through `resetPlayState` and fills moduleInfo
  // and sampleSlots. False when the image is neither an SMOD nor an FC14
  // module (or too short to hold the silent sequence). The engine is started
  // by the caller afterwards.
  bool fcInit(uint8_t *image, uint32_t size);

  // Builds a directory entry for a region at image offset `offset`, keeping it
  // inside the image: the length is cut so that the region ends at the image
  // end at the latest, and so is the repeat region (a repeat offset at or past
  // the image end becomes a repeat offset 0 of length 0). A region that starts
  // at or past the image end becomes {silentRegion, 0, 0, 0}. Regions that lie
  // wholly inside the image are returned unchanged.
  sampleSlot imageRegion(uint32_t offset, uint16_t length, uint16_t repeatOffset,
                         uint16_t repeatLength);

  // Byte access by 32-bit image offset through the checked views: an offset
  // outside the image (including one that wrapped past 2^31) reads 0, and a
  // write there changes only the view's stand-by byte.
  unsigned char &imageByte(uint32_t offset) { return moduleBytes.at(static_cast<int>(offset)); }
  signed char &imageSigned(uint32_t offset) { return moduleSigned.at(static_cast<int>(offset)); }

  // Writes a byte by image offset through moduleBytes (outside the image only
  // the view's stand-by byte changes), recording the write in imageUndo. Every
  // write into the image goes through here.
  void writeImage(uint32_t offset, uint8_t value);

  // Big-endian reads through moduleBytes.
  uint16_t readBe16(uint32_t offset);
  uint32_t readBe32(uint32_t offset);
};

} // namespace fcreplay
