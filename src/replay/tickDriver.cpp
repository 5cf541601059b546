// The player tick and the pattern row reader.
#include "mixer/voice.h"
#include "module/module.h"
#include "replay/engine.h"

namespace fcreplay {

void fcEngine::fcTick() {
  if (!playing)
    return;

  if (--speedCount == 0) {
    speedCount = speed;
    for (fcChannel &ch : channels)
      fcNextRow(ch);
  }

  // Cleared after the rows: only the frequency steps of this tick start voices.
  triggerMask = 0;

  for (fcChannel &ch : channels) {
    fcFreqStep(ch);

    mixVoice &voice = *ch.voice;
    voice.period = ch.period;
    voice.volume = uint16_t(int16_t(int8_t(ch.volume)));
    voiceUpdate(voice, outputRate);

    // A newly selected sound sets 3: its repeat region goes to the voice in
    // the tick after the selection, as the region to loop once the sound has
    // played through.
    if (ch.repeatDelay != 0 && --ch.repeatDelay == 1) {
      ch.repeatDelay = 0;
      voice.start = ch.sampleStart + ch.repeatOffset;
      voice.length = ch.repeatLength;
      voiceLoad(voice);
    }
  }

  for (fcChannel &ch : channels)
    if (triggerMask & ch.triggerBit)
      voiceStart(*ch.voice);
}

void fcEngine::fcNextRow(fcChannel &ch) {
  uint32_t row = uint32_t(ch.patternStart) + ch.patternPos;

  if (patternEnded(ch)) {
    ch.patternPos = 0;
    // Past the last step of the track table, and past the last step that the
    // 16-bit trackPos can reach, the song continues with step 0.
    uint32_t next = uint32_t(ch.trackPos) + trackStepBytes;
    uint32_t step = uint32_t(ch.trackBase) + next;
    if (next > maxTrackPos || step + 12 >= uint32_t(ch.trackEnd)) {
      next = 0;
      step = uint32_t(ch.trackBase);
    }
    ch.trackPos = uint16_t(next);

    // The speed byte is taken once per track step, by the channel whose step
    // change completes a round of four.
    if (++stepChannelCount == 5) {
      stepChannelCount = 1;
      const uint8_t stepSpeed = imageByte(step + 12);
      if (stepSpeed != 0) {
        speed = stepSpeed;
        speedCount = stepSpeed;
      }
    }

    ch.patternStart = int32_t(moduleInfo.patternDataStart + 64 * uint32_t(imageByte(step)));
    ch.transpose = imageSigned(step + 1);
    ch.soundTranspose = imageSigned(step + 2);
    row = uint32_t(ch.patternStart);
  }

  const uint8_t noteByte = imageByte(row);
  const uint8_t info = imageByte(row + 1);

  if (noteByte != 0) {
    ch.pitchOffset = 0;
    ch.portaParam = 0;
    ch.note = noteByte & 0x7F;
    // The voice is started at the end of the tick only if the new frequency
    // sequence asks for it.
    voiceStop(*ch.voice);

    const uint32_t volNumber = uint32_t((info & 0x3F) + ch.soundTranspose) & 0x3F;
    const uint32_t head = volNumber < moduleInfo.volSeqCount
                              ? moduleInfo.volSeqStart + 64 * volNumber
                              : moduleInfo.silentSeqPos;
    ch.instrumentShown = int16_t(volNumber);
    ch.envSpeed = imageByte(head);
    ch.envCount = ch.envSpeed;
    const uint32_t freqNumber = imageByte(head + 1);
    ch.vibSpeed = imageByte(head + 2);
    ch.vibFlags = 0x40;
    ch.vibDepth = imageByte(head + 3);
    ch.vibValue = ch.vibDepth;
    ch.vibDelay = imageByte(head + 4);
    ch.volSeq = int32_t(head + 5);
    ch.volSeqPos = 0;
    ch.volSustain = 0;

    ch.freqSeq =
        int32_t(freqNumber < moduleInfo.freqSeqCount ? moduleInfo.freqSeqStart + 64 * freqNumber
                                                     : moduleInfo.silentSeqPos + 1);
    ch.freqSeqPos = 0;
    ch.freqSustain = 0;
  }

  if (info & 0x40)
    ch.portaParam = 0;
  // Portamento on: the parameter is the low six bits of the next row's info
  // byte (in the last row, the second byte after the pattern).
  if (info & 0x80)
    ch.portaParam = imageByte(row + 3) & 0x3F;

  ch.patternPos = uint16_t(ch.patternPos + 2);
}

} // namespace fcreplay
