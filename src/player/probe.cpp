// Telling modules from other files without a player: the rule the player's
// load applies, on the bytes at hand.
#include "fcreplay/fcreplay.hpp"
#include "module/moduleProbe.h"

namespace fcreplay {

namespace {
constexpr const char *moduleExtensions[] = {"fc", "fc13", "fc14", "smod", nullptr};
} // namespace

ProbeResult probe(const void *data, size_t size, uint64_t fileSize) {
  if (data == nullptr || fileSize > maxModuleBytes || (fileSize == 0 && size > maxModuleBytes))
    return {};
  const moduleRecognition r = recogniseModule(static_cast<const uint8_t *>(data), size, fileSize);
  if (r.verdict != moduleVerdict::playable)
    return {};
  return {r.kind == moduleKind::fc14 ? Variant::fc14 : Variant::smod, r.confidence};
}

const char *const *extensions() { return moduleExtensions; }

} // namespace fcreplay
