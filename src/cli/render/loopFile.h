// --loop-file: a render of the song's intro and one loop, exactly, that a
// game engine loops by its tags: LOOPSTART and LOOPLENGTH comments (in
// frames) in FLAC and Ogg, a `smpl` chunk whose loop runs from the first
// frame of the loop to its last in WAV. And the loop's text for --info.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/common/options.h"
#include "cli/files/taggedEncoder.h"
#include "cli/files/wavHeader.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

struct LoopFileSettings {
  uint64_t frames = 0; // intro + one loop
  Comments comments;
  std::optional<WavLoop> wavLoop;
  std::string note; // a warning for the user, or ""
};

// The render of --loop-file for `player`'s module: "" or why it cannot be made.
std::string loopFileSettings(const Player &player, const Options &options, LoopFileSettings &out);

// "intro 0:12.340 (544194 frames, 1 pass), loop 2:00.000 (...), exact" and
// {"exact":true,"introFrames":...,"loopFrames":...,"introPasses":...,
// "loopPasses":...,"searchedPasses":16}; the times at `rate` frames per
// second.
std::string loopLine(const SongLoop &loop, uint32_t rate);
std::string loopJson(const SongLoop &loop);

} // namespace fcreplay::cli
