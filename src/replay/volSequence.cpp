// The volume sequence (envelope) step and the pitch computation that together
// give a channel its volume and period for the tick.
#include <cstdint>

#include "module/module.h"
#include "replay/engine.h"

namespace fcreplay {
namespace {

constexpr uint8_t cmdJump = 0xE0;
constexpr uint8_t cmdEnd = 0xE1;
constexpr uint8_t cmdSustain = 0xE8;
constexpr uint8_t cmdSlide = 0xEA;

constexpr uint8_t vibRising = 0x20;
constexpr int32_t minPeriod = 113;
constexpr int32_t maxPeriod = 3424;

} // namespace

void fcEngine::volumePart(fcChannel &ch) {
  uint32_t commands = 0;
  for (;;) {
    if (ch.volSustain != 0) {
      --ch.volSustain;
      return;
    }
    // A running slide holds the envelope until it ends.
    if (ch.volSlideTime != 0) {
      fcVolSlide(ch);
      return;
    }
    if (--ch.envCount != 0)
      return;
    ch.envCount = ch.envSpeed;

    for (;;) {
      const uint32_t at = uint32_t(ch.volSeq) + ch.volSeqPos;
      const uint8_t entry = imageByte(at);
      if (entry == cmdEnd)
        return;
      if (entry == cmdJump || entry == cmdSustain) {
        // Jumps and sustains that lead back to themselves would run for ever;
        // past the limit the step stops as on an end.
        if (++commands > sequenceCommandLimit)
          return;
        if (entry == cmdJump) {
          // The target counts from the start of the 64-byte block, head included.
          ch.volSeqPos = uint16_t((uint32_t(imageByte(at + 1)) - 5) & 63);
          continue;
        }
        ch.volSustain = imageByte(at + 1);
        ch.volSeqPos = uint16_t(ch.volSeqPos + 2);
        break; // the volume part starts over, from the sustain check
      }
      if (entry == cmdSlide) {
        ch.volSlideSpeed = imageSigned(at + 1);
        ch.volSlideTime = imageByte(at + 2);
        ch.volSeqPos = uint16_t(ch.volSeqPos + 3);
        fcVolSlide(ch);
        return;
      }
      // A plain volume, stored as it is; the voice hears values above 64 as 64.
      ch.volume = entry;
      ch.volSeqPos = uint16_t(ch.volSeqPos + 1);
      return;
    }
  }
}

void fcEngine::pitchPart(fcChannel &ch) {
  const uint32_t index = ch.seqNote >= 0 ? uint32_t(ch.seqNote + ch.note + ch.transpose) & 127
                                         : uint32_t(uint8_t(ch.seqNote)) & 127;
  int32_t p = periodTable[index];

  if (ch.vibDelay != 0) {
    --ch.vibDelay;
  } else {
    int32_t v;
    if (!(ch.vibFlags & vibRising)) {
      v = int32_t(ch.vibValue) - ch.vibSpeed;
      if (v < 0) {
        v = 0;
        ch.vibFlags |= vibRising;
      }
    } else {
      v = int32_t(ch.vibValue) + ch.vibSpeed;
      if (v > 2 * int32_t(ch.vibDepth)) {
        v = 2 * int32_t(ch.vibDepth);
        ch.vibFlags &= uint8_t(~vibRising);
      }
    }
    ch.vibValue = uint8_t(v);
    // The offset uses the full v, also where vibValue keeps only 8 bits, and
    // is scaled by the octave: x16 for indices 0-11 down to x1 from 48 on.
    int32_t d = v - int32_t(ch.vibDepth);
    for (uint32_t w = 2 * index + 160; w <= 255; w += 24)
      d *= 2;
    p += d;
  }

  // Both toggles turn in every tick; FC14 portamento and every bend act only
  // in the ticks in which their toggle becomes non-zero.
  ch.portaToggle = uint8_t(~ch.portaToggle);
  if (ch.portaParam != 0 && (moduleInfo.isSmod || ch.portaToggle != 0)) {
    if (ch.portaParam > 31)
      ch.pitchOffset = int16_t(ch.pitchOffset + (ch.portaParam & 31));
    else
      ch.pitchOffset = int16_t(ch.pitchOffset - ch.portaParam);
  }

  ch.bendToggle = uint8_t(~ch.bendToggle);
  if (ch.bendToggle != 0 && ch.bendTime != 0) {
    --ch.bendTime;
    ch.pitchOffset = int16_t(ch.pitchOffset - ch.bendSpeed);
  }

  p += ch.pitchOffset;
  if (p <= minPeriod - 1)
    p = minPeriod;
  else if (p > maxPeriod)
    p = maxPeriod;
  ch.period = uint16_t(p);
}

void fcEngine::fcVolSlide(fcChannel &ch) {
  ch.volSlideToggle = uint8_t(~ch.volSlideToggle);
  if (ch.volSlideToggle == 0)
    return;
  --ch.volSlideTime;
  ch.volume = uint8_t(ch.volume + ch.volSlideSpeed);
  // A slide stops where it reaches 0 (from a wrap below it) or 64.
  if (ch.volume >= 128) {
    ch.volume = 0;
    ch.volSlideTime = 0;
  }
  if (ch.volume > 64) {
    ch.volume = 64;
    ch.volSlideTime = 0;
  }
}

void fcEngine::fcVolStep(fcChannel &ch) {
  volumePart(ch);
  pitchPart(ch);
}

} // namespace fcreplay
