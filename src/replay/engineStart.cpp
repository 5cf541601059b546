// Placeholder until the replay engine lands: fcInit calls these.
#include "replay/engine.h"

namespace fcreplay {

uint8_t speed = 0;
uint8_t speedCount = 0;
uint8_t stepChannelCount = 0;
uint16_t triggerMask = 0;
bool playing = false;
fcChannel channels[channelCount];

void fcResetPlayState() {
  playing = false;
  triggerMask = 0;
  stepChannelCount = 4;
}

void fcEngineStart(uint32_t) {}

} // namespace fcreplay
