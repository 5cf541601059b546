// The module text form: a complete, readable rendering of a module's bytes
// that builds back into exactly those bytes.
//
//   std::string text = text::dumpModule(bytes);
//   text::BuildResult built = text::buildModule(text);
//   // built.bytes == bytes
//
// The form is described in the manual page, fcreplay(1), under MODULE TEXT.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace fcreplay::text {

// The version of the text form that dumpModule writes and buildModule reads.
inline constexpr int textFormatVersion = 1;

// The largest module that either direction handles: the player's own limit,
// so that no module is written that the player would not load (real modules
// are tens of kilobytes; the cap also keeps a hand-written run length from
// asking for gigabytes).
inline constexpr uint32_t maxModuleBytes = uint32_t(fcreplay::maxModuleBytes);

// True for bytes that begin like an SMOD or FC14 module: the tag and a zero
// byte after it (a missing fifth byte counts as zero).
bool isModule(std::span<const uint8_t> bytes);

// The text form of a module (isModule must hold, size at most
// maxModuleBytes). Every byte is kept: what no section accounts for is shown
// as raw hex at its place, so buildModule gives back the same bytes.
std::string dumpModule(std::span<const uint8_t> bytes);

struct BuildError {
  uint32_t line = 0;   // 1-based; 0 when the error concerns the whole text
  uint32_t column = 0; // 1-based
  std::string message;
};

struct BuildResult {
  std::vector<uint8_t> bytes; // the module; empty on error
  bool ok = false;
  BuildError error;
};

// Turns a text form back into module bytes, or names the first error.
BuildResult buildModule(std::string_view text);

// "LINE:COLUMN: message" (or the message alone for line 0).
std::string describe(const BuildError &error);

} // namespace fcreplay::text
