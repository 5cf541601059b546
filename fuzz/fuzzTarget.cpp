#include "fuzzTarget.h"

#include <iterator>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace fcreplay {

namespace {
// Request sizes in frames, as a sound device might slice its requests: whole
// ticks, odd sizes, tiny ones.
constexpr size_t requestSizes[] = {882, 1000, 1001, 4096, 1, 7, 883, 3000, 2};
constexpr size_t renderFrames = 3 * 44100; // three seconds
} // namespace

int fuzzOneModule(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  // The start step and the settings come from the input's last bytes, so the
  // corpus reaches other steps and the post-processing too.
  const uint8_t last = size ? data[size - 1] : 0;
  Player player;
  if (!player.load(data, size))
    return 0;
  player.restart(last % 4);

  (void)player.details();
  (void)player.damage();
  // Two minutes of song time are plenty to find the end of a pass of a small
  // input; the rest counts as endless.
  (void)player.durationFromStart(1 + last % 2, 120);

  // Rendering in uneven requests.
  std::vector<int16_t> frames(2 * 4096);
  size_t done = 0;
  for (uint32_t i = 0; done < renderFrames; ++i) {
    const size_t n = requestSizes[(i + (size ? data[i % size] : 0)) % std::size(requestSizes)];
    done += n;
    player.render(frames.data(), n);
  }

  // With mute, stereo and volume settings, a repeat count and a seek.
  player.setMuteMask(last >> 4);
  player.setStereo((last & 3) * 33);
  player.setVolume(last & 8 ? 250 : 100);
  player.setRepeatCount(last & 4 ? 0 : -1);
  for (size_t n : {4096u, 1u, 882u, 3000u})
    player.render(frames.data(), n);
  (void)player.position();
  (void)player.channel(last % 4);
  player.seekFrame(44100 / 2);
  player.render(frames.data(), 4096);
  return 0;
}

} // namespace fcreplay
