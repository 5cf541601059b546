// The per-frame step of a voice, shared by voiceNextSample and the mixer's
// run loops so that both follow one rule and the mixer can inline it.
#pragma once

#include <cstdint>

#include "mixer/voice.h"

namespace fcreplay::voicestep {

// Region pointers are moved and compared as plain addresses: a voice whose
// region has run out (loop off) keeps advancing past it without ever reading
// there, so its position is a number, not a pointer into the region.
inline uintptr_t addressOf(const uint8_t *pointer) { return reinterpret_cast<uintptr_t>(pointer); }
inline const uint8_t *pointerAt(uintptr_t address) {
  return reinterpret_cast<const uint8_t *>(address);
}

// Advances the voice by one output frame; returns the byte to mix (0..255)
// or -1 for no sample.
inline int advance(mixVoice &voice) {
  voice.fraction += voice.stepFraction;
  const uintptr_t step = uintptr_t{voice.step} + (voice.fraction > 0xFFFFu ? 1u : 0u);
  voice.position = pointerAt(addressOf(voice.position) + step);
  voice.fraction &= 0xFFFFu;
  if (addressOf(voice.position) < addressOf(voice.end)) {
    return *voice.position;
  }
  if (voice.loopEnabled != 0) {
    // Any overshoot past the old end is dropped; the fraction carries on.
    voice.position = voice.repeatStart;
    voice.end = voice.repeatEnd;
    if (addressOf(voice.position) < addressOf(voice.end)) {
      return *voice.position;
    }
  }
  return -1;
}

} // namespace fcreplay::voicestep
