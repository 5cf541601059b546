// Telling a module from other files: the tag rule the engine starts by, and
// the rule by which the player takes a file as something it can play. The
// player's load and its probe both decide through recogniseModule, so a file
// the probe rates above 0 as a whole is a file the player loads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/moduleLayout.h"

namespace fcreplay {

enum class moduleKind : uint8_t { none = 0, smod = 1, fc14 = 2 };

// The variant that the bytes read through `reader` carry: an "SMOD" or "FC14"
// tag at offset 0 followed by a 0 byte.
template <typename Reader> moduleKind moduleKindOf(const Reader &reader) {
  if (reader.recognise(smodTag))
    return moduleKind::smod;
  if (reader.recognise(fc14Tag))
    return moduleKind::fc14;
  return moduleKind::none;
}

enum class moduleVerdict : uint8_t {
  notModule,   // no tag, or too few bytes to see one
  noTrackStep, // the track table holds no step, or no reachable step names a
               // pattern that starts inside the file
  playable,    // as far as the bytes given tell
};

struct moduleRecognition {
  moduleKind kind = moduleKind::none;
  moduleVerdict verdict = moduleVerdict::notModule;
  // 0 unless playable. 10: the tag, but too few bytes to read the header;
  // 50: the header read and the track table holds steps, but the sections
  // cannot all be checked against the file (its size unknown, the track table
  // beyond the bytes given) or some reach past its end; 100: the file's size
  // known, every section the header declares inside the file, and a
  // reachable track step names a pattern inside it.
  int confidence = 0;
};

inline constexpr int probeTagOnly = 10;
inline constexpr int probeHeaderRead = 50;
inline constexpr int probeWhole = 100;

// Judges the first `size` bytes of a file of `fileSize` bytes (0: unknown;
// bytes at or past fileSize are ignored). Without allocating; reads each byte
// at most a few times (the track table's reachable steps at most once).
moduleRecognition recogniseModule(const uint8_t *bytes, size_t size, uint64_t fileSize);

} // namespace fcreplay
