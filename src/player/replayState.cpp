// The replay state as bytes. Every field is appended on its own, so that
// padding never enters the comparison. Left out: what only watchers read
// (the sound and instrument last shown), the channel's fixed voice pointer
// and trigger bit, the directory and module information (fixed after the
// start), and the band-limited models' clocks and filters (the exact model
// does not read them).
#include "player/replayState.h"

#include <algorithm>
#include <cstring>

namespace fcreplay {

namespace {

struct Out {
  std::vector<uint8_t> &bytes;
  template <typename T> void add(const T &value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
  }
};

void channelState(Out &out, const fcChannel &c) {
  out.add(c.trackBase);
  out.add(c.trackEnd);
  out.add(c.trackPos);
  out.add(c.patternStart);
  out.add(c.patternPos);
  out.add(c.transpose);
  out.add(c.soundTranspose);
  out.add(c.seqNote);
  out.add(c.note);
  out.add(c.bendSpeed);
  out.add(c.bendTime);
  out.add(c.bendToggle);
  out.add(c.portaParam);
  out.add(c.portaToggle);
  out.add(c.pitchOffset);
  out.add(c.volSeq);
  out.add(c.volSeqPos);
  out.add(c.volSlideSpeed);
  out.add(c.volSlideTime);
  out.add(c.volSustain);
  out.add(c.envSpeed);
  out.add(c.envCount);
  out.add(c.freqSeq);
  out.add(c.freqSeqPos);
  out.add(c.freqSustain);
  out.add(c.vibFlags);
  out.add(c.vibDelay);
  out.add(c.vibSpeed);
  out.add(c.vibDepth);
  out.add(c.vibValue);
  out.add(c.volSlideToggle);
  out.add(c.volume);
  out.add(c.period);
  out.add(c.sampleStart);
  out.add(c.repeatOffset);
  out.add(c.repeatLength);
  out.add(c.repeatDelay);
}

void voiceState(Out &out, const mixVoice &v) {
  out.add(v.start);
  out.add(v.length);
  out.add(v.period);
  out.add(v.volume);
  out.add(v.playing);
  out.add(v.position);
  out.add(v.end);
  out.add(v.regionBytes);
  out.add(v.repeatStart);
  out.add(v.repeatEnd);
  out.add(v.repeatBytes);
  out.add(v.mixVolume);
  out.add(v.mixPeriod);
  out.add(v.loopEnabled);
  out.add(v.stepPeriod);
  out.add(v.step);
  out.add(v.stepFraction);
  out.add(v.fraction);
}

} // namespace

void captureReplayState(const fcEngine &engine, const uint8_t *image, std::vector<uint8_t> &out) {
  out.clear();
  Out o{out};
  for (const fcChannel &c : engine.channels)
    channelState(o, c);
  o.add(engine.speed);
  o.add(engine.speedCount);
  o.add(engine.stepChannelCount);
  o.add(engine.triggerMask);
  o.add(engine.playing);
  o.add(engine.voiceCount);
  for (uint32_t v = 0; v < engine.voiceCount && v < voiceTotal; ++v)
    voiceState(o, engine.voices[v]);
  o.add(engine.tickFrames);
  o.add(engine.tickRemainderStep);
  o.add(engine.tickRemainder);
  o.add(engine.framesLeft);
  if (engine.imageUndo != nullptr) {
    std::vector<uint32_t> offsets = engine.imageUndo->offsets();
    std::sort(offsets.begin(), offsets.end());
    for (uint32_t offset : offsets) {
      o.add(offset);
      o.add(image[offset]);
    }
  }
}

} // namespace fcreplay
