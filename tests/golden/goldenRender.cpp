/*
 * Renders a module's bytes through the public Player API for the golden tests. render loads the
 * module, seeks to the start step, applies mute, stereo and volume, then fills the buffer in
 * requests of at most sampleRate frames. passFrames asks a fresh player how many frames the first
 * passes take.
 */
#include "golden/goldenRender.h"

#include <algorithm>

#include "fcreplay/fcreplay.hpp"

namespace fcreplay::golden {

std::vector<int16_t> render(const std::vector<uint8_t> &file, const Settings &settings,
                            uint64_t frames) {
  Player player;
  if (!player.load(file.data(), file.size()) || !player.restart(settings.startStep))
    return {};
  player.setMuteMask(settings.muteMask);
  player.setStereo(settings.stereo);
  player.setVolume(settings.volume);
  std::vector<int16_t> pcm(2 * frames);
  for (uint64_t done = 0; done < frames;) {
    const size_t run = size_t(std::min<uint64_t>(frames - done, sampleRate));
    // Any short request throws away all the PCM and returns empty, which the golden test's size
    // check then reports.
    if (player.render(pcm.data() + 2 * done, run) != run)
      return {};
    done += run;
  }
  return pcm;
}

uint64_t passFrames(const std::vector<uint8_t> &file, uint32_t passes) {
  Player player;
  if (!player.load(file.data(), file.size()))
    return 0;
  return player.duration(passes).frames;
}

} // namespace fcreplay::golden
