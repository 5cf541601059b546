// The frequency sequence interpreter: one step per channel and tick, choosing
// the sound and yielding at most one transpose byte.
#include <cstdint>

#include "mixer/voice.h"
#include "module/format.h"
#include "module/module.h"
#include "module/moduleLayout.h"
#include "replay/engine.h"

namespace fcreplay {
namespace {

constexpr uint8_t cmdLoop = 0xE0;
constexpr uint8_t cmdEnd = 0xE1;
constexpr uint8_t cmdSetSound = 0xE2;
constexpr uint8_t cmdVibrato = 0xE3;
constexpr uint8_t cmdChangeSound = 0xE4;
constexpr uint8_t cmdJump = 0xE7;
constexpr uint8_t cmdSustain = 0xE8;
constexpr uint8_t cmdPackSample = 0xE9;
constexpr uint8_t cmdBend = 0xEA;

constexpr uint32_t packSampleCount = sampleCount; // a pack is one of the samples 0-9

// The sound that stands in for a slot with no sample data: one zero byte.
sampleSlot silentSlot() { return {silentRegion, 0, 0, 0}; }

void loadSound(fcChannel &ch, const sampleSlot &sound) {
  ch.sampleStart = sound.address;
  ch.voice->start = sound.address;
  ch.voice->length = sound.length;
  voiceLoad(*ch.voice);
  ch.repeatOffset = sound.repeatOffset;
  ch.repeatLength = sound.repeatLength;
}

} // namespace

// The image offset at which the data of sample slot `pack` begins, or false
// when that data does not lie in the image (a cut-off sample plays silence and
// is no pack).
bool fcEngine::sampleImageOffset(uint32_t pack, uint32_t &offset) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(moduleBytes.getStart());
  const uintptr_t address = reinterpret_cast<uintptr_t>(sampleSlots[pack].address);
  if (base == 0 || address < base || address - base >= moduleBytes.getSize())
    return false;
  offset = uint32_t(address - base);
  return true;
}

// 0xE9: a sub-sample of a sample pack. The voice is stopped and marked for
// starting whatever the arguments are; only a valid pack gives it a new sound
// and restarts the envelope.
void fcEngine::selectPackSample(fcChannel &ch, uint32_t at) {
  voiceStop(*ch.voice);
  triggerMask |= ch.triggerBit;

  const uint32_t pack = imageByte(at + 1);
  const uint32_t entry = imageByte(at + 2);
  uint32_t b = 0;
  if (pack >= packSampleCount || !sampleImageOffset(pack, b))
    return;
  const layoutReader reader{[this](uint32_t offset) -> uint8_t { return imageByte(offset); }};
  if (!reader.tagAt(b, packTag))
    return;

  // Image-offset arithmetic in 32 bits; the region is cut to the image, so
  // an entry pointing outside it plays silence or the part inside.
  const uint32_t e = b + packDirectoryOffset + packEntrySize * entry;
  const uint32_t d = b + packDataOffset + readBe32(e);
  const uint16_t length = readBe16(e + 4);
  const uint16_t repeatOffset = readBe16(e + 6);
  const uint16_t repeatLength = readBe16(e + 8);
  loadSound(ch, imageRegion(d, length, repeatOffset, repeatLength));

  // A one-shot sub-sample loops one silent word. The write goes through the
  // checked view, so it never lands outside the image.
  if (repeatLength == 1) {
    writeImage(d + repeatOffset, 0);
    writeImage(d + repeatOffset + 1, 0);
  }
  ch.volSeqPos = 0;
  ch.envCount = 1;
  ch.repeatDelay = 3;
  ch.soundShown = int16_t(pack);
}

void fcEngine::fcSetSample(fcChannel &ch, uint8_t slot) {
  // Slots past the directory and empty slots (SMOD 57-89) select silence.
  const bool present = slot < slotCount && sampleSlots[slot].address != nullptr;
  loadSound(ch, present ? sampleSlots[slot] : silentSlot());
  ch.repeatDelay = 3;
  ch.soundShown = slot;
}

void fcEngine::fcReadSeqNote(fcChannel &ch) {
  ch.seqNote = imageSigned(uint32_t(ch.freqSeq) + ch.freqSeqPos);
  ch.freqSeqPos = uint16_t(ch.freqSeqPos + 1);
}

void fcEngine::fcFreqStep(fcChannel &ch) {
  uint32_t commands = 0;
  // Counts one loop, jump or sustain; false once the step has used up its
  // commands and must stop as on an end.
  auto spend = [&commands] { return ++commands <= sequenceCommandLimit; };

  for (;;) {
    if (ch.freqSustain != 0) {
      --ch.freqSustain;
      break;
    }

    uint32_t at = uint32_t(ch.freqSeq) + ch.freqSeqPos;
    // A loop is recognised only here; a second 0xE0 at its target is a
    // transpose byte.
    if (imageByte(at) == cmdLoop) {
      if (!spend())
        break;
      ch.freqSeqPos = imageByte(at + 1) & 63;
      at = uint32_t(ch.freqSeq) + ch.freqSeqPos;
    }

    const uint8_t command = imageByte(at);
    if (command == cmdEnd)
      break;
    if (command == cmdJump || command == cmdSustain) {
      if (!spend())
        break;
      if (command == cmdJump) {
        ch.freqSeq = int32_t(moduleInfo.freqSeqStart + 64 * uint32_t(imageByte(at + 1)));
        ch.freqSeqPos = 0;
      } else {
        ch.freqSustain = imageByte(at + 1);
        ch.freqSeqPos = uint16_t(ch.freqSeqPos + 2);
      }
      continue;
    }

    switch (command) {
    case cmdSetSound:
      voiceStop(*ch.voice);
      triggerMask |= ch.triggerBit;
      ch.volSeqPos = 0;
      ch.envCount = 1;
      fcSetSample(ch, imageByte(at + 1));
      ch.freqSeqPos = uint16_t(ch.freqSeqPos + 2);
      fcReadSeqNote(ch);
      break;
    case cmdVibrato:
      ch.vibSpeed = imageByte(at + 1);
      ch.vibDepth = imageByte(at + 2);
      ch.freqSeqPos = uint16_t(ch.freqSeqPos + 3);
      break;
    case cmdChangeSound:
      fcSetSample(ch, imageByte(at + 1));
      ch.freqSeqPos = uint16_t(ch.freqSeqPos + 2);
      fcReadSeqNote(ch);
      break;
    case cmdPackSample:
      selectPackSample(ch, at);
      ch.freqSeqPos = uint16_t(ch.freqSeqPos + 3);
      fcReadSeqNote(ch);
      break;
    case cmdBend:
      ch.bendSpeed = imageSigned(at + 1);
      ch.bendTime = imageByte(at + 2);
      ch.freqSeqPos = uint16_t(ch.freqSeqPos + 3);
      fcReadSeqNote(ch);
      break;
    default:
      // A transpose byte; 0x80 and up (also 0xE0 at a loop target and the
      // unused 0xE5, 0xE6, 0xEB-0xFF) are fixed notes.
      fcReadSeqNote(ch);
      break;
    }
    break;
  }

  fcVolStep(ch);
}

} // namespace fcreplay
