// The program's command line: GNU-style options anywhere, "--" ends them, the
// first other argument is the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fcreplay::cli {

enum class FileFormat { wav, flac, ogg, raw };

struct Options {
  std::optional<std::string> module; // first non-option argument
  std::optional<std::string> output; // -o; "-" is raw PCM on standard output
  FileFormat format = FileFormat::wav;
  bool force = false;
  std::optional<uint64_t> frames;    // -t, as floor(seconds × 44100)
  std::optional<uint32_t> loops;     // -l
  uint64_t fadeFrames = 0;           // --fade
  bool info = false;                 // -i
  bool json = false;                 // --json
  uint32_t startStep = 0;            // -s
  unsigned muteMask = 0;             // -m and --solo, bit j = channel j + 1
  int stereo = 100;                  // --stereo
  int volume = 100;                  // -v
  std::optional<std::string> device; // -d
  bool quiet = false;                // -q
  bool lenient = false;              // --lenient
  bool help = false;                 // -h
  bool version = false;              // -V
  bool dump = false;                 // --dump: the module's text form
  bool build = false;                // --build: a module from its text form
  std::optional<std::string> trace;  // --trace[=FILE]: "" standard error, "-" standard output
  bool patterns = false;             // --patterns: the pattern view while playing
};

struct ParseResult {
  Options options;
  std::string error; // not empty: a usage error, to be reported with status 2
};

ParseResult parseOptions(int argc, char **argv);

// floor(text × 44100) for a non-negative decimal number such as "12",
// "0.5" or "2.25", computed exactly; nothing on malformed text.
std::optional<uint64_t> secondsToFrames(const std::string &text);

// The format for an output name: "-" raw, .wav/.flac/.ogg (any case), no
// extension WAV; nothing for any other extension.
std::optional<FileFormat> formatForName(const std::string &name);

// The --help text.
std::string helpText(const char *program);

} // namespace fcreplay::cli
