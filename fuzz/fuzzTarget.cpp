#include "fuzzTarget.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "mixer/mixer.h"
#include "replay/engine.h"

namespace fcreplay {

namespace {
// Request sizes in frames, as a sound device might slice its requests: whole
// ticks, odd sizes, tiny ones, none.
constexpr size_t requestSizes[] = {882, 1000, 1001, 4096, 1, 7, 883, 0, 2, 1764};
// Frames mixed per stretch: most of an input's song time runs as engine ticks
// without mixing (the length search), so that inputs go by quickly.
constexpr size_t stretchFrames = 1764;

void renderStretch(Player &player, const uint8_t *data, size_t size, size_t salt) {
  std::vector<int16_t> frames(2 * 4096);
  size_t done = 0;
  for (size_t i = 0; done < stretchFrames; ++i) {
    const size_t n =
        requestSizes[(i + salt + (size ? data[(i + salt) % size] : 0)) % std::size(requestSizes)];
    done += n == 0 ? 1 : n;
    player.render(frames.data(), n);
  }
}

// Renders a short stretch of the song with `routine` as the mix routine, in
// the uneven request sizes.
std::vector<int16_t> renderWith(const uint8_t *data, size_t size, mixRoutineFn routine) {
  std::vector<uint8_t> image(data, data + size);
  image.resize(size + 8, 0);
  auto engine = std::make_unique<fcEngine>();
  std::vector<int16_t> frames(2 * stretchFrames);
  if (!engine->fcOpen(image.data(), uint32_t(image.size()), 0))
    return frames;
  engine->mixRoutine = routine;
  size_t done = 0;
  for (uint32_t i = 0; done < frames.size() / 2; ++i) {
    const size_t n =
        std::min(requestSizes[i % std::size(requestSizes)] + 1, frames.size() / 2 - done);
    mixerRender(*engine, frames.data() + 2 * done, uint32_t(4 * n));
    done += n;
  }
  return frames;
}
} // namespace

int fuzzOneModule(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  // The start step and the settings come from the input's last bytes, so the
  // corpus reaches other steps and the post-processing too.
  const uint8_t last = size ? data[size - 1] : 0;
  const uint8_t before = size > 1 ? data[size - 2] : 0;
  Player player;
  if (!player.load(data, size))
    return 0;
  const uint32_t steps = player.trackSteps();
  player.restart(steps ? last % steps : 0);

  (void)player.details();
  (void)player.damage();
  // Half a minute of song time as ticks alone: the sequences, patterns and track
  // table run as far as they go in a real song's pass.
  (void)player.durationFromStart(1 + last % 2, 30);

  renderStretch(player, data, size, 0);

  // With mute, stereo and volume settings, a repeat count, a jump and a seek.
  player.setMuteMask(last >> 4);
  player.setStereo((last & 3) * 33);
  player.setVolume(last & 8 ? 250 : 100);
  player.setRepeatCount(last & 4 ? 0 : -1);
  player.jumpToStep(steps ? before % steps : 0);
  renderStretch(player, data, size, 3);
  (void)player.position();
  (void)player.channel(last % 4);
  player.seekFrame(882u * (before % 16));
  renderStretch(player, data, size, 5);

  // Every mix path gives the reference mix's frames.
  const std::vector<int16_t> reference = renderWith(data, size, mixStereoReference);
  for (const mixPath &path : mixPaths())
    if (renderWith(data, size, path.routine) != reference)
      std::abort();
  return 0;
}

} // namespace fcreplay
