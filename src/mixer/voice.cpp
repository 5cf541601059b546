// Software model of one Amiga audio channel: region bookkeeping, period to
// step conversion and the per-frame stepping through sample bytes.
#include "mixer/voice.h"

#include "mixer/voiceStep.h"

#include <cstdint>

namespace fcreplay {

const uint8_t silenceByte = 0;

namespace {

using voicestep::addressOf;
using voicestep::pointerAt;

// A region of length 0 words is one byte long, not 65536 words.
inline uint32_t regionSize(uint16_t lengthWords) {
  uint32_t bytes = 2u * uint32_t{lengthWords};
  return bytes == 0 ? 1u : bytes;
}

} // namespace

void voiceLoad(mixVoice &voice) {
  if (voice.playing == 0) {
    voice.position = voice.start;
    voice.regionBytes = regionSize(voice.length);
    voice.end = pointerAt(addressOf(voice.position) + voice.regionBytes);
  }
  voice.repeatStart = voice.start;
  voice.repeatBytes = regionSize(voice.length);
  voice.repeatEnd = pointerAt(addressOf(voice.repeatStart) + voice.repeatBytes);
}

void voiceStart(mixVoice &voice) {
  voiceLoad(voice);
  voice.playing = 1;
}

void voiceStop(mixVoice &voice) { voice.playing = 0; }

void voiceComputeStep(mixVoice &voice, uint16_t period, uint32_t rate) {
  if (period == 0) {
    voice.step = 0;
    voice.stepFraction = 0;
    return;
  }
  // The clock quotient is truncated before the period divides it, so every
  // pitch runs slightly low (80 instead of 80.43 at 44100 Hz; 443 instead of
  // 443.36 at 8000 Hz, 18 instead of 18.47 at 192000 Hz).
  const uint32_t quotient = amigaClock / rate;
  voice.step = quotient / period;
  voice.stepFraction = ((quotient % period) * 65536u) / period;
}

void voiceUpdate(mixVoice &voice, uint32_t rate) {
  if (voice.period != voice.stepPeriod) {
    voice.mixPeriod = voice.period;
    voice.stepPeriod = voice.period;
    voiceComputeStep(voice, voice.period, rate);
  }
  voice.mixVolume = voice.volume > 64 ? uint16_t{64} : voice.volume;
}

int voiceNextSample(mixVoice &voice) { return voicestep::advance(voice); }

void voiceReset(mixVoice &voice) {
  voice.position = &silenceByte;
  voice.end = &silenceByte + 1;
  voice.repeatStart = &silenceByte;
  voice.repeatEnd = &silenceByte + 1;
  voice.regionBytes = 1;
  voice.stepPeriod = 0;
  voice.step = 0;
  voice.stepFraction = 0;
  voice.fraction = 0;
  voice.mixVolume = 0;
  voiceStop(voice);
}

} // namespace fcreplay
