// How a render loop turns its voices into PCM: the exact mix (mixStereo), or
// Paula's output band-limited on the PAL clock through the analogue stage of
// an A500 or an A1200 (paulaMixer.h).
#pragma once

#include <cstdint>

#include "mixer/mixer.h"

namespace fcreplay {

enum class mixModel : uint8_t { exact, a500, a1200 };

// The band-limited models' mix routine: paulaMix on the mixer's voices, their
// clocks and its band-limited state.
int16_t *paulaMixStereo(fcMixer &mixer, int16_t *output, uint32_t frameCount);

// Chooses the model (and, for a500 and a1200, the LED filter) from the next
// run of frames on. Entering a band-limited model from the exact mix starts
// it from silence; a change between a500 and a1200 or of the LED filter keeps
// the sound going. The tick clock is not touched.
void mixerSetModel(fcMixer &mixer, mixModel model, bool led);

// Moves the song on by frameCount frames as mixerRender would, running the
// same ticks at the same frames, but without mixing: the voices (and, in the
// band-limited models, their clocks) step on by arithmetic. In the exact
// model the mixer is then exactly as mixerRender would leave it; in the
// band-limited ones paulaMixerSettle must follow at least
// paulaSettleFrames before the frames that are to be heard.
void mixerSkip(fcMixer &mixer, uint64_t frameCount);

} // namespace fcreplay
