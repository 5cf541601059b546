// Selecting a render loop's model.
#include "mixer/renderModel.h"

#include <algorithm>
#include <span>

namespace fcreplay {

int16_t *paulaMixStereo(fcMixer &mixer, int16_t *output, uint32_t frameCount) {
  const uint32_t count = std::min<uint32_t>(mixer.voiceCount, voiceTotal);
  return paulaMix(mixer.paula, std::span(mixer.voices, count), mixer.clocks, output, frameCount);
}

void mixerSetModel(fcMixer &mixer, mixModel model, bool led) {
  if (model == mixModel::exact) {
    mixer.mixRoutine = mixStereo;
    return;
  }
  if (mixer.mixRoutine != paulaMixStereo)
    paulaMixerReset(mixer.paula, mixer.clocks);
  paulaMixerSetup(mixer.paula, model == mixModel::a500 ? analogModel::a500 : analogModel::a1200,
                  led);
  mixer.mixRoutine = paulaMixStereo;
}

namespace {

void skipVoices(fcMixer &mixer, uint32_t frames) {
  const uint32_t count = std::min<uint32_t>(mixer.voiceCount, voiceTotal);
  if (mixer.mixRoutine == paulaMixStereo) {
    paulaSkip(std::span(mixer.voices, count), std::span(mixer.clocks, count), frames,
              mixer.paula.rate);
    return;
  }
  // The exact model's voices take the frames as owed: they move on when the
  // tick changes their step or region, or at the end of the skip.
  for (uint32_t i = 0; i < count; ++i) {
    mixVoice &voice = mixer.voices[i];
    if (voice.owedFrames > UINT32_MAX - frames)
      voiceCatchUp(voice);
    voice.owedFrames += frames;
  }
}

void catchUpVoices(fcMixer &mixer) {
  const uint32_t count = std::min<uint32_t>(mixer.voiceCount, voiceTotal);
  for (uint32_t i = 0; i < count; ++i)
    voiceCatchUp(mixer.voices[i]);
}

} // namespace

void mixerSkip(fcMixer &mixer, uint64_t frameCount) {
  // mixerRender's loop, with the voices skipped instead of mixed.
  uint32_t &framesLeft = mixer.framesLeft;
  while (frameCount > 0) {
    if (framesLeft > frameCount) {
      skipVoices(mixer, static_cast<uint32_t>(frameCount));
      framesLeft -= static_cast<uint32_t>(frameCount);
      frameCount = 0;
    } else if (framesLeft > 0) {
      skipVoices(mixer, framesLeft);
      frameCount -= framesLeft;
      framesLeft = 0;
    }
    if (framesLeft == 0)
      mixerRunDueTick(mixer);
  }
  catchUpVoices(mixer);
}

} // namespace fcreplay
