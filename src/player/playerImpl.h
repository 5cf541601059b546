// The state behind a Player: the module's bytes, the engine that plays them,
// the pass count, the settings and the published position.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "player/passCount.h"
#include "replay/engine.h"

namespace fcreplay {

struct Player::Impl {
  // The module file's bytes as loaded, and the image the engine plays: the
  // same bytes followed by the 8 spare bytes that take the silent sequence.
  // The engine changes the image in place.
  std::vector<uint8_t> file;
  std::vector<uint8_t> image;
  std::unique_ptr<fcEngine> engine;

  PassCount count;
  uint32_t startStep = 0; // the step the engine last started at
  uint8_t startSpeed = 0; // the speed it started with
  int repeat = -1;        // passes after the first; -1: for ever
  bool songEnded = false; // the repeat count has ended the song
  uint64_t frames = 0;    // frames since the last load, restart or seek
  uint64_t frameBase = 0; // song time at the last seek

  std::atomic<unsigned> mute{0};
  std::atomic<int> stereo{100};
  std::atomic<int> volume{100};
  std::atomic<RenderModel> model{RenderModel::exact};
  std::atomic<bool> led{false};
  // The model and LED filter the engine's mixer is set to (rendering thread).
  RenderModel modelInUse = RenderModel::exact;
  bool ledInUse = false;

  // The rendering thread updates `working` after every tick and hands a copy
  // to `published` at the end of every render call; readers copy
  // `published` under the lock.
  struct Snapshot {
    Position position;
    ChannelState channels[channelCount];
  };
  Snapshot working;
  Snapshot published;
  mutable std::mutex publishLock;

  // Starts the engine at `step` on the image as it is now.
  bool start(uint32_t step);
  // The image afresh from the file's bytes.
  void freshImage();
  // Sets the engine's mixer to the chosen render model, if it is not yet.
  void takeModel();
  // Renders into `out` with the settings; returns the frames rendered.
  size_t renderFrames(int16_t *out, size_t frameCount);
  // Advances the song by `frameCount` frames, mixing into scratch memory.
  void skipFrames(uint64_t frameCount);
  void takeSnapshot();
  void publish();
  // A second engine on a fresh copy of the module, started at `step`.
  struct Shadow {
    std::vector<uint8_t> image;
    std::unique_ptr<fcEngine> engine;
  };
  Shadow shadow(uint32_t step) const;
};

} // namespace fcreplay
