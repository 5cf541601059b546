// Replay engine: play state, engine start, tick driver, sequencer, and the
// frequency and volume sequence interpreters.
#pragma once

#include <cstdint>

#include "replay/channel.h"

namespace fcreplay {

// Play state.
extern uint8_t speed;
extern uint8_t speedCount;
extern uint8_t stepChannelCount;
extern uint16_t triggerMask;
extern bool playing;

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

// Resets the play state fcInit prepares before reading the header.
void fcResetPlayState();
// Sets up the channels and voices 0-3 and installs fcTick; the last step of a
// successful fcInit.
void fcEngineStart(uint32_t startStep);

void fcTick();
void fcNextRow(fcChannel &channel);
void fcFreqStep(fcChannel &channel);
void fcSetSample(fcChannel &channel, uint8_t slot);
void fcReadSeqNote(fcChannel &channel);
void fcVolStep(fcChannel &channel);
void fcVolSlide(fcChannel &channel);

} // namespace fcreplay
