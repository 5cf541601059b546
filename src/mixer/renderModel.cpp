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

} // namespace fcreplay
