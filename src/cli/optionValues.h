// The values options take: decimal numbers, times in seconds or h:mm:ss
// made exact frame counts, and the file format an output name asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/common/options.h"

namespace fcreplay::cli {

// A decimal number of digits only, at most `max`; nothing on other text.
std::optional<uint64_t> parseUnsigned(const std::string &text, uint64_t max);

// floor(text × rate) for a non-negative decimal number such as "12",
// "0.5" or "2.25", computed exactly; nothing on malformed text.
std::optional<uint64_t> secondsToFrames(const std::string &text, uint32_t rate = defaultSampleRate);

// A time as seconds ("75", "2.5") or minutes and seconds ("1:15", "1:02.5"),
// in frames of `rate`; nothing on malformed text.
std::optional<uint64_t> timeToFrames(const std::string &text, uint32_t rate = defaultSampleRate);

// The format for an output name: "-" raw, .wav/.flac/.ogg/.mp3/.opus (any
// case), no extension WAV; nothing for any other extension.
std::optional<FileFormat> formatForName(const std::string &name);

} // namespace fcreplay::cli
