// Software model of one Amiga audio channel.
#pragma once

#include <cstdint>

namespace fcreplay {

struct mixVoice {
  const uint8_t *start = nullptr; // region the next voiceLoad takes
  uint16_t length = 0;            // words
  uint16_t period = 0;            // requested; taken by voiceUpdate
  uint16_t volume = 0;            // requested; taken by voiceUpdate
  uint8_t playing = 0;
  const uint8_t *position = nullptr;
  const uint8_t *end = nullptr;
  uint32_t regionBytes = 0;
  // Frames a seek has passed over but not yet applied to the position: the
  // voice moves on by them (voiceCatchUp) before its step or region changes
  // and before anything reads where it is. 0 outside a seek. (It fills the
  // gap before the next pointer, so the voice is no larger for it.)
  uint32_t owedFrames = 0;
  const uint8_t *repeatStart = nullptr;
  const uint8_t *repeatEnd = nullptr;
  uint32_t repeatBytes = 0;
  uint16_t mixVolume = 0; // 0..64
  uint16_t mixPeriod = 0;
  uint8_t loopEnabled = 0;
  uint16_t stepPeriod = 0;
  uint32_t step = 0;
  uint32_t stepFraction = 0; // 1/65536 byte
  uint32_t fraction = 0;     // 1/65536 byte
};

inline constexpr uint32_t voiceTotal = 32;
inline constexpr uint32_t amigaClock = 3546895;

extern const uint8_t silenceByte;
// Output rates the render loop takes, in frames per second; 44100 is the
// replay model's own.
inline constexpr uint32_t defaultOutputRate = 44100;
inline constexpr uint32_t minOutputRate = 8000;
inline constexpr uint32_t maxOutputRate = 192000;

void voiceLoad(mixVoice &voice);
void voiceStart(mixVoice &voice);
void voiceStop(mixVoice &voice);
// Takes the requested period and volume; a new period gets its step for
// output at `rate` frames per second.
void voiceUpdate(mixVoice &voice, uint32_t rate = defaultOutputRate);
void voiceReset(mixVoice &voice);

// Computes step and stepFraction for a period at the output rate `rate`
// (both 0 for period 0).
void voiceComputeStep(mixVoice &voice, uint16_t period, uint32_t rate = defaultOutputRate);

// Advances `frames` output frames at once, leaving the voice exactly as
// that many voiceNextSample calls would: the steps and the loops are
// arithmetic (a pass through a repeat region that the voice crosses in less
// than a byte per frame drops no overshoot but the whole bytes, so its
// fractions at the loop's start turn by a fixed amount per pass).
void voiceSkip(mixVoice &voice, uint64_t frames);

// Applies the frames a seek owes the voice (owedFrames) by voiceSkip, so that
// the runs of ticks that leave its step and region as they are cost one skip.
inline void voiceCatchUp(mixVoice &voice) {
  if (voice.owedFrames != 0) {
    const uint32_t frames = voice.owedFrames;
    voice.owedFrames = 0;
    voiceSkip(voice, frames);
  }
}

// Advances one output frame. Returns the byte to mix (0..255, the signed
// sample byte read as unsigned) or -1 for no sample.
int voiceNextSample(mixVoice &voice);

} // namespace fcreplay
