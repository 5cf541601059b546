// Stand-ins for the mixer and the tick driver until they are merged in; this
// file goes away with that merge.
#include "mixer/mixer.h"
#include "mixer/voice.h"
#include "replay/engine.h"

namespace fcreplay {
mixVoice voices[voiceTotal];
tickRoutineFn tickRoutine = nullptr;
uint32_t framesLeft = 0;
uint32_t tickFraction = 0;
void voiceStop(mixVoice &voice) { voice.playing = 0; }
void mixerInit() {}
void mixerRender(void *, uint32_t) {}
void fcTick() {}
} // namespace fcreplay
