#include "fuzzTarget.h"

#include <vector>

#include "fcreplay/fcreplay.h"
#include "mixer/mixer.h"

namespace fcreplay {

namespace {
// Request sizes in bytes, as a sound device might slice its requests: whole
// ticks, odd sizes, sizes that are not multiples of a frame, tiny ones.
constexpr uint32_t requestSizes[] = {3528, 4000, 4003, 16384, 4, 1, 7, 883 * 4, 12000, 2};
constexpr uint32_t renderBytes = 3 * 44100 * 4; // three seconds
} // namespace

int fuzzOneModule(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  std::vector<uint8_t> image(data, data + size);
  image.resize(size + spareBytes, 0);
  // The start step and the settings come from the input's last bytes, so the
  // corpus reaches other steps and the post-processing too.
  const uint8_t last = size ? data[size - 1] : 0;
  const uint32_t startStep = last % 4;
  if (loadFromMemory(image.data(), uint32_t(image.size()), startStep) != loadOk)
    return 0;

  ModuleDetails details;
  moduleDetails(details);
  // Two minutes of song time are plenty to find the end of a pass of a small
  // input; the rest counts as endless.
  songLength(1 + last % 2, 120);

  // Through the render loop directly, in uneven requests.
  std::vector<uint8_t> out(16384 + 8);
  uint32_t done = 0;
  for (uint32_t i = 0; done < renderBytes; ++i) {
    const uint32_t n = requestSizes[(i + (size ? data[i % size] : 0)) % std::size(requestSizes)];
    mixerRender(out.data(), n);
    done += n;
  }

  // Through the library, with mute, stereo and volume settings.
  setMuteMask(last >> 4);
  setStereo((last & 3) * 33);
  setVolume(last & 8 ? 250 : 100);
  std::vector<int16_t> frames(2 * 4096);
  for (uint32_t n : {4096u, 1u, 882u, 3000u})
    render(frames.data(), n);
  position();
  setMuteMask(0);
  setStereo(100);
  setVolume(100);
  return 0;
}

} // namespace fcreplay
