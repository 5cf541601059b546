// Shared set-up for the replay engine tests: loads a built module the way the
// program loads a file and drives the engine tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "kit/moduleBuilder.h"
#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "mixer/voice.h"
#include "module/module.h"
#include "replay/engine.h"

namespace fcreplay::enginetest {

// A module image loaded through fcInit after a mixer reset, with the 8 spare
// bytes the file loader adds. Holds the image for as long as the engine uses it.
class LoadedModule {
public:
  // `patch` may change the built image before it is loaded (crafted modules).
  using Patch = std::function<void(std::vector<uint8_t> &image, const kit::Layout &layout)>;

  explicit LoadedModule(const kit::ModuleDesc &desc, uint32_t startStep = 0,
                        const Patch &patch = nullptr)
      : image(kit::withSpare(kit::build(withoutEmptyOneShots(desc), &layout))) {
    if (patch)
      patch(image, layout);
    mixerInit(E());
    loaded = E().fcOpen(image.data(), uint32_t(image.size()), startStep);
  }
  LoadedModule(const LoadedModule &) = delete;
  LoadedModule &operator=(const LoadedModule &) = delete;

  const uint8_t *at(uint32_t offset) const { return image.data() + offset; }
  uint32_t size() const { return uint32_t(image.size()); }

  // fcInit clears the word at (SMOD) or behind (FC14) a one-shot sample; for
  // an empty sample that is the first word of whatever follows the sample
  // data, and in a module with nothing after it, the silent sequence. The
  // tests' empty samples are therefore no one-shots.
  static kit::ModuleDesc withoutEmptyOneShots(kit::ModuleDesc desc) {
    for (kit::Sample &s : desc.samples)
      if (s.data.empty() && s.pack.empty() && s.repeatLength == 1)
        s.repeatLength = 0;
    return desc;
  }

  kit::Layout layout;
  std::vector<uint8_t> image;
  bool loaded = false;
};

// Big-endian writes into a built image.
inline void putBe16(std::vector<uint8_t> &image, uint32_t at, uint16_t v) {
  image.at(at) = uint8_t(v >> 8);
  image.at(at + 1) = uint8_t(v);
}
inline void putBe32(std::vector<uint8_t> &image, uint32_t at, uint32_t v) {
  putBe16(image, at, uint16_t(v >> 16));
  putBe16(image, at + 2, uint16_t(v));
}

inline void runTicks(int count) {
  for (int i = 0; i < count; ++i)
    E().fcTick();
}

// A module whose channel 0 plays pattern 0 and whose channels 1-3 play the
// empty pattern 1, in one track step of the given speed.
inline kit::ModuleDesc soloModule(kit::Variant variant, kit::Pattern pattern, uint8_t speed) {
  kit::ModuleDesc m;
  m.variant = variant;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}}, speed}};
  m.patterns = {std::move(pattern), {}};
  return m;
}

} // namespace fcreplay::enginetest
