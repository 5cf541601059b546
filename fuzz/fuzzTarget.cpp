#include "fuzzTarget.h"

#include <vector>

#include "mixer/mixer.h"
#include "module/module.h"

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
  image.resize(size + 8, 0);
  // The start step comes from the input's last byte, so the corpus reaches
  // other steps too.
  const uint32_t startStep = size ? data[size - 1] % 4 : 0;
  mixerInit();
  if (!fcInit(image.data(), uint32_t(image.size()), startStep))
    return 0;
  std::vector<uint8_t> out(16384 + 8);
  uint32_t done = 0;
  for (uint32_t i = 0; done < renderBytes; ++i) {
    const uint32_t n = requestSizes[(i + (size ? data[i % size] : 0)) % std::size(requestSizes)];
    mixerRender(out.data(), n);
    done += n;
  }
  return 0;
}

} // namespace fcreplay
