// State of one replay channel, carried from tick to tick.
#pragma once

#include <cstdint>

#include "mixer/voice.h"

namespace fcreplay {

struct fcChannel {
  mixVoice *voice = nullptr;
  uint16_t triggerBit = 0;
  int32_t trackBase = 0;
  int32_t trackEnd = 0;
  uint16_t trackPos = 0;
  int32_t patternStart = 0;
  uint16_t patternPos = 0;
  int8_t transpose = 0;
  int8_t soundTranspose = 0;
  int8_t seqNote = 0;
  uint8_t note = 0;
  int8_t bendSpeed = 0;
  uint8_t bendTime = 0;
  uint8_t bendToggle = 0;
  uint8_t portaParam = 0;
  uint8_t portaToggle = 0;
  int16_t pitchOffset = 0;
  int32_t volSeq = 0;
  uint16_t volSeqPos = 0;
  int8_t volSlideSpeed = 0;
  uint8_t volSlideTime = 0;
  uint8_t volSustain = 0;
  uint8_t envSpeed = 0;
  uint8_t envCount = 0;
  int32_t freqSeq = 0;
  uint16_t freqSeqPos = 0;
  uint8_t freqSustain = 0;
  uint8_t vibFlags = 0;
  uint8_t vibDelay = 0;
  uint8_t vibSpeed = 0;
  uint8_t vibDepth = 0;
  uint8_t vibValue = 0;
  uint8_t volSlideToggle = 0;
  uint8_t volume = 0;
  uint16_t period = 0;
  const uint8_t *sampleStart = nullptr;
  uint16_t repeatOffset = 0;
  uint16_t repeatLength = 0;
  uint16_t repeatDelay = 0;
  // For those who watch the song: the sound last selected (0-89, -1 before
  // any) and the volume sequence of the last note (-1 before any). The replay
  // itself never reads them.
  int16_t soundShown = -1;
  int16_t instrumentShown = -1;
};

inline constexpr uint32_t channelCount = 4;

} // namespace fcreplay
