#include "fuzzTarget.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "mixer/mixer.h"
#include "replay/engine.h"

namespace fcreplay {

namespace {
// Request sizes in frames, as a sound device might slice its requests: a
// whole tick and one frame beside it, more than the band-limited mixer's block
// of 1024, odd sizes, tiny ones, none.
constexpr size_t requestSizes[] = {882, 300, 301, 1500, 1, 7, 883, 0, 2, 441};
// Frames mixed per stretch, in uneven requests: most of an input's song time
// runs as engine ticks without mixing (the length search), so that inputs go
// by quickly. A tick is 882 frames, so most stretches cross a tick boundary.
constexpr size_t stretchFrames = 600;

void renderStretch(Player &player, const uint8_t *data, size_t size, size_t salt) {
  // Not cleared: the player writes every frame it is asked for.
  const auto frames = std::make_unique_for_overwrite<int16_t[]>(2 * 4096);
  size_t done = 0;
  for (size_t i = 0; done < stretchFrames; ++i) {
    const size_t n =
        requestSizes[(i + salt + (size ? data[(i + salt) % size] : 0)) % std::size(requestSizes)];
    done += n == 0 ? 1 : n;
    player.render(frames.get(), n);
  }
}

// An output rate chosen by one of the input's bytes: 44100 Hz for half the
// inputs, else one of the common rates, the limits or a rate whose ticks
// alternate in length.
uint32_t inputRate(uint8_t byte) {
  constexpr uint32_t rates[] = {8000, 11025, 22050, 48000, 96000, 192000, 12345, 44100};
  return byte & 0x80 ? rates[byte & 7] : defaultSampleRate;
}

// Renders a short stretch of the song with `routine` as the mix routine, in
// the uneven request sizes, at `rate`.
std::vector<int16_t> renderWith(const uint8_t *data, size_t size, mixRoutineFn routine,
                                uint32_t rate) {
  std::vector<uint8_t> image(data, data + size);
  image.resize(size + 8, 0);
  auto engine = std::make_unique<fcEngine>();
  std::vector<int16_t> frames(2 * stretchFrames);
  if (!engine->fcOpen(image.data(), uint32_t(image.size()), 0))
    return frames;
  engine->mixRoutine = routine;
  mixerSetRate(*engine, rate);
  size_t done = 0;
  for (uint32_t i = 0; done < frames.size() / 2; ++i) {
    const size_t n =
        std::min(requestSizes[i % std::size(requestSizes)] + 1, frames.size() / 2 - done);
    mixerRender(*engine, frames.data() + 2 * done, uint32_t(4 * n));
    done += n;
  }
  return frames;
}

// The stages of one iteration. Each input runs one of them (the one its size
// picks), so that an input costs a fraction of the whole and the fuzzer tries
// many more of them; the kept regression inputs run all of them.
enum class stage { analysis, playback, models, paths };
constexpr unsigned stageCount = 4;

void runStage(stage which, const uint8_t *data, size_t size) {
  // The start step and the settings come from the input's last bytes, so the
  // corpus reaches other steps and the post-processing too.
  const uint8_t last = size ? data[size - 1] : 0;
  const uint8_t before = size > 1 ? data[size - 2] : 0;
  const uint8_t middle = size ? data[size / 2] : 0;
  if (which == stage::paths) {
    // Every mix path gives the reference mix's frames, at the input's rate.
    const uint32_t rate = inputRate(middle);
    const std::vector<int16_t> reference = renderWith(data, size, mixStereoReference, rate);
    for (const mixPath &path : mixPaths())
      if (renderWith(data, size, path.routine, rate) != reference)
        std::abort();
    return;
  }
  Player player;
  if (!player.load(data, size))
    return;
  const uint32_t steps = player.trackSteps();
  player.restart(steps ? last % steps : 0);
  (void)player.details();
  (void)player.damage();
  switch (which) {
  case stage::analysis:
    // Song time as ticks alone: the sequences, patterns and track table run
    // as far as they go in ten seconds of a song, one or two passes.
    (void)player.durationFromStart(1 + last % 2, 10);
    renderStretch(player, data, size, 0);
    (void)player.duration(1, 1);
    if (!std::ranges::equal(player.fileBytes(), std::span<const uint8_t>(data, size)))
      std::abort();
    break;
  case stage::playback:
    // At the input's rate, with mute, stereo and volume settings, a repeat
    // count, a jump, a change of rate that keeps the song where it is, and
    // a seek.
    player.setSampleRate(inputRate(middle));
    renderStretch(player, data, size, 0);
    player.setMuteMask(last >> 4);
    player.setStereo((last & 3) * 33);
    player.setVolume(last & 8 ? 250 : 100);
    player.setRepeatCount(last & 4 ? 0 : -1);
    player.jumpToStep(steps ? before % steps : 0);
    renderStretch(player, data, size, 3);
    {
      const Position at = player.position();
      player.setSampleRate(inputRate(uint8_t(middle ^ 0x81)));
      const Position now = player.position();
      if (now.ticks != at.ticks || now.passes != at.passes || now.trackStep != at.trackStep ||
          now.row != at.row)
        std::abort();
    }
    (void)player.channel(last % 4);
    player.seekFrame(882u * (before % 16));
    renderStretch(player, data, size, 5);
    // The player plays its one copy of the module and writes into it; the
    // file's bytes are still to be had, wherever the writes landed.
    if (!std::ranges::equal(player.fileBytes(), std::span<const uint8_t>(data, size)))
      std::abort();
    break;
  case stage::models:
    // A band-limited model, with or without the LED filter, across a jump
    // and a switch back to the exact mix.
    player.setRenderModel(last & 1 ? RenderModel::a1200 : RenderModel::a500);
    player.setLedFilter(last & 2);
    player.setStereo((last & 12) * 8);
    renderStretch(player, data, size, 1);
    player.jumpToStep(steps ? before % steps : 0);
    renderStretch(player, data, size, 4);
    player.setRenderModel(RenderModel::exact);
    renderStretch(player, data, size, 6);
    break;
  case stage::paths:
    break;
  }
}

} // namespace

int fuzzOneModule(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  runStage(static_cast<stage>(size % stageCount), data, size);
  return 0;
}

int fuzzEveryStage(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  for (unsigned k = 0; k < stageCount; ++k)
    runStage(static_cast<stage>(k), data, size);
  return 0;
}

} // namespace fcreplay
