// Render loop: mixes the voices into 16-bit stereo frames and calls the tick
// routine once per 1/50 s of output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mixer/paulaClock.h"
#include "mixer/paulaMixer.h"
#include "mixer/voice.h"

namespace fcreplay {

struct fcMixer;

using mixRoutineFn = int16_t *(*)(fcMixer &mixer, int16_t *output, uint32_t frameCount);
using tickRoutineFn = void (*)(fcMixer &mixer);

// The contribution of each sample byte at full volume before scaling: the
// signed byte times 64 (byte 0x80 gives -8192).
inline constexpr std::array<int16_t, 256> ampTable = [] {
  std::array<int16_t, 256> table{};
  size_t k = 0;
  for (int32_t v = 0; v <= 32767; v += 256)
    table[k++] = static_cast<int16_t>(v / 4);
  for (int32_t v = -32768; v < 0; v += 256)
    table[k++] = static_cast<int16_t>(v / 4);
  return table;
}();

// The voices and the clock of one render loop.
struct fcMixer {
  mixVoice voices[voiceTotal];
  // Paula's period counters for the band-limited render models: clock j
  // belongs to voice j.
  paulaClock clocks[voiceTotal];
  uint16_t voiceCount = 0;
  mixRoutineFn mixRoutine = nullptr;
  // Called at every tick boundary; null until a module is started.
  tickRoutineFn tickRoutine = nullptr;
  // Whatever the owner of the tick routine needs to find its state.
  void *tickContext = nullptr;
  // Output frames per second (minOutputRate..maxOutputRate).
  uint32_t outputRate = defaultOutputRate;
  // The tick clock: 50 ticks per second of song time. A tick lasts
  // tickFrames = outputRate / 50 frames, one more when the running
  // remainder (tickRemainder + outputRate mod 50) reaches 50, so that the
  // tick after N ticks starts at frame floor(N × outputRate / 50) exactly.
  uint16_t tickFrames = 0;
  uint32_t tickRemainderStep = 0; // outputRate mod 50
  uint32_t tickRemainder = 0;     // 0..49
  // Frames before the next tick; 0 before the first one.
  uint32_t framesLeft = 0;
  // Ticks run since the mixer was started.
  uint64_t ticksRun = 0;
  // The band-limited render models' state (renderModel.h).
  paulaMixer paula;
};

// Sets the voices up silent and the tick clock for 44100 frames per second.
void mixerInit(fcMixer &mixer);
// Sets the tick clock up for output at `rate` frames per second, from the
// first tick on (the mixer's output rate becomes `rate`).
void tickTimingInit(fcMixer &mixer, uint32_t rate = defaultOutputRate);
// Changes the output rate (minOutputRate..maxOutputRate) between two runs of
// frames, keeping the song where it is: the ticks run stay run, the voices
// keep their bytes and sub-byte phases and take steps for the new rate, and
// the clock goes on as if the song had been rendered at the new rate from
// the mixer's start: the next tick comes at frame floor(N × rate / 50) of
// the new rate after N ticks, and the part of the current tick already
// rendered keeps its share of the tick (rounded down, so at least one frame
// of it is left).
void mixerSetRate(fcMixer &mixer, uint32_t rate);
// The frames of the mixer's output rate from its start up to now, counted as
// mixerSetRate leaves them: floor((N - 1) × rate / 50) frames before the
// last of the N ticks run, plus those rendered since it.
uint64_t mixerFramePosition(const fcMixer &mixer);
// Fills byteCount / 4 whole frames at output; a trailing 1-3 bytes are left
// untouched.
void mixerRender(fcMixer &mixer, void *output, uint32_t byteCount);
// Runs the tick that is due before the next frame (framesLeft 0: at the
// mixer's first frame, or where a render ended on a tick boundary without
// running it) and starts the next tick's count; nothing when a tick is not
// due. mixerRender does the same on its own; this lets the next run of
// frames be mixed more than once (per channel) before it is rendered.
void mixerRunDueTick(fcMixer &mixer);
void fillCallback(fcMixer &mixer, void *output, uint32_t byteCount);
// Mixes with the AVX2 path where the processor has it, else with the scalar
// one.
int16_t *mixStereo(fcMixer &mixer, int16_t *output, uint32_t frameCount);

// The mix paths: the scalar one, and on x86-64 the SSE2 one and, where the
// processor has AVX2, the AVX2 one. All give the frames and voice states of
// mixStereoReference.
int16_t *mixStereoScalar(fcMixer &mixer, int16_t *output, uint32_t frameCount);
int16_t *mixStereoSse2(fcMixer &mixer, int16_t *output, uint32_t frameCount);
int16_t *mixStereoAvx2(fcMixer &mixer, int16_t *output, uint32_t frameCount);

// A channel's stem in the exact model: mixes the voices whose bit is set in
// voiceMask (all on one side) into `lane`, one 16-bit sample a frame, cleared
// first; the lane has room for frameCount + stemLanePadding samples. The
// samples and the voices' end states are those the voices have in
// mixStereo's output, so the wrapping sum of a side's lanes is its channel
// there.
inline constexpr uint32_t stemLanePadding = 16;
void mixVoicesToLane(fcMixer &mixer, uint32_t voiceMask, int16_t *lane, uint32_t frameCount);

struct mixPath {
  const char *name;
  mixRoutineFn routine;
};
// The paths this processor can run: scalar, sse2 (x86-64), avx2.
std::span<const mixPath> mixPaths();

// The plain per-frame form of mixStereo: one voiceNextSample per voice and
// frame. mixStereo must match it bit for bit, in the output and in the voices'
// end state; it serves as the yardstick for that.
int16_t *mixStereoReference(fcMixer &mixer, int16_t *output, uint32_t frameCount);

} // namespace fcreplay
