// The program's command line: GNU-style options anywhere, "--" ends them, the
// other arguments are the modules ("-" is standard input); parsing, the times
// and output names the options take, and --help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

struct ParseResult {
  Options options;
  std::string error;              // not empty: a usage error, to be reported with status 2
  std::vector<std::string> notes; // options that will do nothing, one line each
};

ParseResult parseOptions(int argc, char **argv);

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

// The --help text, built from the option table (optionTable.cpp).
std::string helpText(const char *program);

} // namespace fcreplay::cli
