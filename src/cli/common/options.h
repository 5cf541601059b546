// What the command line asked for: the Options every room of the program
// reads, with the output formats and sample kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

enum class FileFormat { wav, flac, ogg, mp3, opus, raw };

// Samples of a WAV or FLAC file: 16-bit integers (the player's own), 24-bit
// integers (the 16-bit samples × 256 in the exact model) or 32-bit floats
// (WAV only); unsigned 8-bit bytes only in the sample files of --samples.
enum class SampleBits { s16, s24, f32, u8 };

struct Options {
  std::optional<std::string> module; // first non-option argument
  std::vector<std::string> modules;  // every non-option argument, in order
  std::optional<std::string> output; // -o; "-" is raw PCM on standard output
  FileFormat format = FileFormat::wav;
  bool force = false;
  bool skipExisting = false;          // -n: an output file that exists is left as it is
  std::optional<uint64_t> frames;     // -t, as floor(seconds × rate)
  uint32_t rate = defaultSampleRate;  // -r: output frames per second
  SampleBits bits = SampleBits::s16;  // --bits
  std::optional<uint32_t> loops;      // -l
  uint64_t fadeFrames = 0;            // --fade
  bool info = false;                  // -i
  bool json = false;                  // --json
  uint32_t startStep = 0;             // -s
  unsigned muteMask = 0;              // -m and --solo, bit j = channel j + 1
  int stereo = 100;                   // --stereo
  int volume = 100;                   // -v
  RenderModel model{};                // --model (exact by default)
  bool led = false;                   // --led
  std::optional<std::string> device;  // -d
  bool listDevices = false;           // --list-devices, -d help
  bool quiet = false;                 // -q
  bool strict = false;                // --strict: refuse a damaged module
  bool help = false;                  // -h
  bool version = false;               // -V
  bool startGiven = false;            // -s was given
  std::optional<uint64_t> seek;       // --seek, in frames of song time
  bool shuffle = false;               // --shuffle
  bool loopList = false;              // --loop-list
  unsigned jobs = 0;                  // -j; 0: one per core
  int flacLevel = -1;                 // --flac-level 0-8; -1: libsndfile's default
  int oggQuality = -1;                // --ogg-quality 0-10; -1: libsndfile's default
  int mp3Bitrate = 0;                 // --mp3-bitrate in kbit/s; 0: libsndfile's default
  bool formatGiven = false;           // --format was given
  bool dump = false;                  // --dump: the module's text form
  bool build = false;                 // --build: a module from its text form
  std::optional<std::string> trace;   // --trace[=FILE]: "" standard error, "-" standard output
  bool patterns = false;              // --patterns: the pattern view while playing
  bool volumeGiven = false;           // -v was given
  bool replayGain = false;            // --replaygain: ReplayGain 2.0 tags in FLAC and Ogg
  std::optional<double> normalize;    // --normalize LUFS: the render's integrated loudness
  std::optional<std::string> samples; // --samples DIR: the module's sounds as WAV files
  bool loopFile = false;              // --loop-file: intro + one loop, with loop tags
  bool stems = false;                 // --stems: each channel's file beside the mix
};

} // namespace fcreplay::cli
