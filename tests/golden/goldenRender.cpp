#include "golden/goldenRender.h"

#include <algorithm>

#include "fcreplay/fcreplay.h"
#include "kit/moduleBuilder.h"

namespace fcreplay::golden {

std::vector<int16_t> render(const std::vector<uint8_t> &file, const Settings &settings,
                            uint64_t frames) {
  std::vector<uint8_t> image = kit::withSpare(file);
  std::vector<int16_t> pcm(2 * frames);
  if (loadFromMemory(image.data(), uint32_t(image.size()), settings.startStep) != loadOk)
    return {};
  setMuteMask(settings.muteMask);
  setStereo(settings.stereo);
  setVolume(settings.volume);
  for (uint64_t done = 0; done < frames;) {
    uint32_t run = uint32_t(std::min<uint64_t>(frames - done, sampleRate));
    fcreplay::render(pcm.data() + 2 * done, run);
    done += run;
  }
  setMuteMask(0);
  setStereo(100);
  setVolume(100);
  return pcm;
}

uint64_t passFrames(const std::vector<uint8_t> &file, uint32_t passes) {
  std::vector<uint8_t> image = kit::withSpare(file);
  if (loadFromMemory(image.data(), uint32_t(image.size()), 0) != loadOk)
    return 0;
  return songLength(passes).frames;
}

} // namespace fcreplay::golden
