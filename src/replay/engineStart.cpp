// Play state, the four replay channels and the engine start that sets them up
// at the end of fcInit.
#include "mixer/mixer.h"
#include "mixer/voice.h"
#include "module/format.h"
#include "module/module.h"
#include "module/moduleLayout.h"
#include "replay/engine.h"

namespace fcreplay {

fcEngine::fcEngine() {
  // Voices start stopped, the mixer without a tick routine.
  for (mixVoice &voice : voices)
    voiceStop(voice);
}

void fcEngineTick(fcMixer &mixer) { static_cast<fcEngine &>(mixer).fcTick(); }

bool fcEngine::fcOpen(uint8_t *image, uint32_t size, uint32_t startStep) {
  mixerInit(*this);
  if (!fcInit(image, size))
    return false;
  fcResetPlayState();
  fcEngineStart(startStep);
  return true;
}

bool fcEngine::patternEnded(const fcChannel &ch) {
  const layoutReader reader{[this](uint32_t offset) -> uint8_t { return imageByte(offset); }};
  return reader.patternEnded(moduleInfo.isFc14, uint32_t(ch.patternStart) + ch.patternPos,
                             ch.patternPos);
}

void fcEngine::fcResetPlayState() {
  playing = false;
  triggerMask = 0;
  stepChannelCount = 4;
}

void fcEngine::fcEngineStart(uint32_t startStep) {
  const uint32_t trackLength = readBe32(4);
  const uint8_t *imageBase = moduleBytes.getStart();

  // A start step beyond the reach of the 16-bit trackPos starts the song at
  // step 0, where the song also continues after its last reachable step.
  const uint64_t startOffset = uint64_t(startStep) * trackStepBytes;
  const uint16_t startPos = startOffset > maxTrackPos ? 0 : uint16_t(startOffset);

  for (uint32_t j = 0; j < channelCount; ++j) {
    fcChannel &ch = channels[j];
    ch.triggerBit = uint16_t(1u << j);
    ch.patternPos = 0;
    ch.trackPos = 0;
    ch.volSustain = 0;
    ch.volSlideToggle = 0;
    ch.volSlideTime = 0;
    ch.volSlideSpeed = 0;
    ch.vibFlags = 0;
    ch.vibValue = 0;
    ch.vibDepth = 0;
    ch.vibDelay = 0;
    ch.vibSpeed = 0;
    ch.bendToggle = 0;
    ch.bendTime = 0;
    ch.bendSpeed = 0;
    ch.seqNote = 0;
    ch.transpose = 0;
    ch.portaToggle = 0;
    ch.pitchOffset = 0;
    ch.portaParam = 0;
    ch.freqSeqPos = 0;
    ch.volSeqPos = 0;
    ch.freqSustain = 0;
    ch.note = 0;
    ch.volume = 0;
    ch.envSpeed = 1;
    ch.envCount = 1;
    // The records are zero when the first module starts. Clearing the sound
    // fields again keeps a second start from handing a repeat region of an
    // earlier image to the voice; on a first start it changes nothing.
    ch.period = 0;
    ch.sampleStart = nullptr;
    ch.repeatOffset = 0;
    ch.repeatLength = 0;
    ch.repeatDelay = 0;
    ch.soundShown = -1;
    ch.instrumentShown = -1;

    // Every channel starts on the silent sequence: its volume data begins at
    // the sequence's first byte (no head), its frequency sequence one byte in.
    ch.volSeq = int32_t(moduleInfo.silentSeqPos);
    ch.freqSeq = int32_t(moduleInfo.silentSeqPos + 1);

    mixVoice &voice = voices[j];
    ch.voice = &voice;
    voiceStop(voice);
    voice.start = imageBase;
    voice.length = 1;
    voiceLoad(voice);
    voice.period = 0;
    voice.volume = 0;
    voiceUpdate(voice, outputRate);

    ch.trackBase = int32_t(moduleInfo.trackTableStart + 3 * j);
    ch.trackEnd = int32_t(uint32_t(ch.trackBase) + trackLength);
    ch.trackPos = startPos;

    const uint32_t step = uint32_t(ch.trackBase) + ch.trackPos;
    ch.patternStart = int32_t(moduleInfo.patternDataStart + 64 * uint32_t(imageByte(step)));
    ch.transpose = imageSigned(step + 1);
    ch.soundTranspose = imageSigned(step + 2);
  }

  const uint8_t startSpeed = imageByte(uint32_t(channels[0].trackBase) + channels[0].trackPos + 12);
  speed = startSpeed != 0 ? startSpeed : 3;
  speedCount = speed;

  playing = true;
  tickRoutine = fcEngineTick;

  for (fcChannel &ch : channels)
    ch.voice->loopEnabled = 1;
}

} // namespace fcreplay
