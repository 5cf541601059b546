// Replay engine: the state of one playing module (module views and directory,
// mixer and voices, replay channels, play state) with the engine start, the
// tick driver, the sequencer and the frequency and volume sequence
// interpreters.
#pragma once

#include <cstdint>

#include "mixer/mixer.h"
#include "module/module.h"
#include "replay/channel.h"

namespace fcreplay {

extern const uint16_t periodTable[128];

// Commands that one frequency step or one volume step interprets at most
// (loops, jumps, sustains). A step that reaches the limit stops as on an end
// command: what the commands so far changed stays, nothing more changes in this
// step, and the next step starts from where this one stopped. Well-formed
// sequences reach a note, a volume or an end within a few commands; only
// sequences that circle without end (a jump to itself, jumps or loops in a
// circle, zero sustains leading back) meet the limit.
inline constexpr uint32_t sequenceCommandLimit = 64;

// trackPos is 16 bits wide: the last reachable track step is the last one whose
// offset 13 x step fits, step 5041 at offset 65533.
inline constexpr uint32_t trackStepBytes = 13;
inline constexpr uint32_t maxTrackPos = 65535;

// Everything one playing module needs. The engine is the module's views and
// directory, the mixer with its voices, and the four replay channels with the
// play state; channel j drives voice j. The record points into itself (the
// channels at their voices), so it stays where it was made.
struct fcEngine : fcModule, fcMixer {
  fcChannel channels[channelCount];
  uint8_t speed = 0;
  uint8_t speedCount = 0;
  uint8_t stepChannelCount = 0;
  uint16_t triggerMask = 0;
  bool playing = false;

  fcEngine();
  fcEngine(const fcEngine &) = delete;
  fcEngine &operator=(const fcEngine &) = delete;

  // Resets the mixer, binds the engine to `image` (fcInit) and, when that
  // succeeds, starts the song at `startStep`. The image must outlive the
  // engine's use of it.
  bool fcOpen(uint8_t *image, uint32_t size, uint32_t startStep);

  // Resets the play state fcInit prepares before reading the header.
  void fcResetPlayState();
  // Sets up the channels and voices 0-3 and installs fcTick as the tick
  // routine; the step that follows a successful fcInit.
  void fcEngineStart(uint32_t startStep);

  void fcTick();
  void fcNextRow(fcChannel &channel);
  void fcFreqStep(fcChannel &channel);
  void fcSetSample(fcChannel &channel, uint8_t slot);
  void fcReadSeqNote(fcChannel &channel);
  void fcVolStep(fcChannel &channel);
  void fcVolSlide(fcChannel &channel);

  // Whether channel's next row read lies past the end of its pattern.
  bool patternEnded(const fcChannel &channel);

private:
  bool sampleImageOffset(uint32_t pack, uint32_t &offset);
  void selectPackSample(fcChannel &channel, uint32_t at);
  void volumePart(fcChannel &channel);
  void pitchPart(fcChannel &channel);
};

// The tick routine fcEngineStart installs: fcTick on the engine that owns the
// mixer.
void fcEngineTick(fcMixer &mixer);

} // namespace fcreplay
