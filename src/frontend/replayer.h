// Internals of the replayer entry shared by the library calls and the
// program: the start at a chosen track step and the tick routine that keeps
// count of song passes.
#pragma once

#include <cstdint>

#include "fcreplay/fcreplay.h"

namespace fcreplay {

// Counts of song passes: wraps[j] is how often channel j ran out of track
// steps and went back to step 0; passes is the smallest of them.
struct PassCount {
  uint32_t wraps[replayChannels] = {};
  uint32_t passes = 0;
  uint32_t ticks = 0;
};

// replayerOpen with a start step of the caller's choice.
int replayerOpenAt(bool fromMemory, uint8_t *data, uint32_t size, const char *path,
                   uint32_t startStep);

// Runs one engine tick (fcTick) and updates `count`: the tick is a channel's
// wrap when the channel's pattern ended in this tick and its new track step
// is step 0.
void countedTick(PassCount &count);

// The tick routine installed after a successful start: countedTick on the
// player's own count, then the mute mask, then the position snapshot.
void playerTick();

// Puts the engine, the channels, the voices, the directory and the mixer's
// tick clock back into their state at program start.
void resetEngineState();

// Start step of the last load; the image as it was before the engine changed
// it (with the spare bytes).
uint32_t loadedStartStep();
const uint8_t *pristineImage();
uint32_t pristineSize();

// Adds rendered frames to the position.
void noteRendered(uint32_t frames);
// Why the last readModuleFile failed ("is a directory", "No such file or
// directory", ...); empty after a successful read.
const char *fileErrorText();
// Re-syncs the pass count after a restart (all channels at one step again).
void resyncPasses();

} // namespace fcreplay
