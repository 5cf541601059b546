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
