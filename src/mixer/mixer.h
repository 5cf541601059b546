// Render loop: mixes the voices into 16-bit stereo frames and calls the tick
// routine once per 1/50 s of output.
#pragma once

#include <cstdint>

namespace fcreplay {

using mixRoutineFn = int16_t *(*)(int16_t *output, uint32_t frameCount);
using tickRoutineFn = void (*)();

extern uint16_t voiceCount;
extern mixRoutineFn mixRoutine;
extern tickRoutineFn tickRoutine;
extern int16_t ampTable[256];
extern uint16_t tickFrames;
extern uint32_t tickFractionStep;
extern uint32_t tickFraction;
extern uint32_t framesLeft;

void mixerInit();
void tickTimingInit();
// Fills byteCount / 4 whole frames at output; a trailing 1-3 bytes are left
// untouched.
void mixerRender(void *output, uint32_t byteCount);
void fillCallback(void *output, uint32_t byteCount);
int16_t *mixStereo(int16_t *output, uint32_t frameCount);

// The plain per-frame form of mixStereo: one voiceNextSample per voice and
// frame. mixStereo must match it bit for bit, in the output and in the voices'
// end state; it serves as the yardstick for that.
int16_t *mixStereoReference(int16_t *output, uint32_t frameCount);

} // namespace fcreplay
