// The engine's state without the band-limited mixer's empty step buffers.
#include "player/engineImage.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace fcreplay {

namespace {

// A part of the engine that is 0 between two renders: offset and bytes.
struct hole {
  size_t offset;
  size_t size;
};

// The tails of the residual and step buffers, past the blep::taps frames that
// hold the steps still to be heard, in the order they lie in the engine.
std::array<hole, 4> holes(const fcEngine &engine) {
  static_assert(
      std::is_same_v<decltype(paulaMixer::residual), float[2][paulaBlockFrames + blep::taps]>);
  static_assert(
      std::is_same_v<decltype(paulaMixer::steps), int32_t[2][paulaBlockFrames + blep::taps]>);
  // Offsets within this engine; every engine has the same layout.
  const auto offset = [&engine](const void *p) {
    return size_t(static_cast<const unsigned char *>(p) -
                  reinterpret_cast<const unsigned char *>(&engine));
  };
  const paulaMixer &paula = engine.paula;
  return {hole{offset(&paula.residual[0][blep::taps]), paulaBlockFrames * sizeof(float)},
          hole{offset(&paula.residual[1][blep::taps]), paulaBlockFrames * sizeof(float)},
          hole{offset(&paula.steps[0][blep::taps]), paulaBlockFrames * sizeof(int32_t)},
          hole{offset(&paula.steps[1][blep::taps]), paulaBlockFrames * sizeof(int32_t)}};
}

} // namespace

size_t engineImageSize() {
  return sizeof(fcEngine) - 2 * paulaBlockFrames * (sizeof(float) + sizeof(int32_t));
}

void saveEngine(const fcEngine &engine, unsigned char *out) {
  const auto *from = reinterpret_cast<const unsigned char *>(&engine);
  size_t at = 0;
  for (const hole &h : holes(engine)) {
    std::memcpy(out, from + at, h.offset - at);
    out += h.offset - at;
    at = h.offset + h.size;
  }
  std::memcpy(out, from + at, sizeof(fcEngine) - at);
}

void restoreEngine(fcEngine &engine, const unsigned char *image) {
  auto *to = reinterpret_cast<unsigned char *>(&engine);
  size_t at = 0;
  for (const hole &h : holes(engine)) {
    std::memcpy(to + at, image, h.offset - at);
    image += h.offset - at;
    std::memset(to + h.offset, 0, h.size);
    at = h.offset + h.size;
  }
  std::memcpy(to + at, image, sizeof(fcEngine) - at);
}

} // namespace fcreplay
