// The command line: parsing, times and output names.
#include "cli/commandLine.h"
#include "cli/optionTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

namespace fcreplay::cli {

std::optional<uint64_t> parseUnsigned(const std::string &text, uint64_t max) {
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value > max)
    return std::nullopt;
  return value;
}

std::optional<uint64_t> secondsToFrames(const std::string &text, uint32_t rate) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (whole.empty() && fraction.empty())
    return std::nullopt;
  if (dot != std::string::npos && fraction.empty() && whole.empty())
    return std::nullopt;
  auto seconds = whole.empty() ? std::optional<uint64_t>(0) : parseUnsigned(whole, 100000000);
  if (!seconds)
    return std::nullopt;
  // Up to 18 decimals count; further ones are dropped.
  for (char c : fraction)
    if (c < '0' || c > '9')
      return std::nullopt;
  // floor(0.d1d2...dk × rate), exactly: multiply the decimal digits by the
  // rate from the last one up; what carries past the first is the whole part.
  uint64_t carry = 0;
  for (size_t i = std::min<size_t>(fraction.size(), 18); i-- > 0;)
    carry = (uint64_t(fraction[i] - '0') * rate + carry) / 10;
  return *seconds * rate + carry;
}

std::optional<uint64_t> timeToFrames(const std::string &text, uint32_t rate) {
  size_t colon = text.find(':');
  if (colon == std::string::npos)
    return secondsToFrames(text, rate);
  // h:mm:ss: the minutes below 60 with two digits, as the program prints
  // times past an hour.
  uint64_t hours = 0;
  std::string minutesText = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  if (size_t second = rest.find(':'); second != std::string::npos) {
    auto h = parseUnsigned(minutesText, 100000);
    minutesText = rest.substr(0, second);
    rest = rest.substr(second + 1);
    if (!h || minutesText.size() != 2 || minutesText[0] > '5')
      return std::nullopt;
    hours = *h;
  }
  auto minutes = parseUnsigned(minutesText, 1000000);
  // The seconds of m:ss are below 60 and written with two digits.
  if (!minutes || rest.size() < 2 || rest[0] < '0' || rest[0] > '5' || rest[1] < '0' ||
      rest[1] > '9' || (rest.size() > 2 && rest[2] != '.'))
    return std::nullopt;
  auto seconds = secondsToFrames(rest, rate);
  if (!seconds)
    return std::nullopt;
  return (hours * 60 + *minutes) * 60 * rate + *seconds;
}

std::optional<FileFormat> formatForName(const std::string &name) {
  if (name == "-")
    return FileFormat::raw;
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return FileFormat::wav;
  std::string extension = base.substr(dot + 1);
  for (char &c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "wav")
    return FileFormat::wav;
  if (extension == "flac")
    return FileFormat::flac;
  if (extension == "ogg")
    return FileFormat::ogg;
  if (extension == "mp3")
    return FileFormat::mp3;
  if (extension == "opus")
    return FileFormat::opus;
  return std::nullopt;
}

namespace {

const char *formatLabel(FileFormat format) {
  switch (format) {
  case FileFormat::flac:
    return "FLAC";
  case FileFormat::ogg:
    return "Ogg Vorbis";
  case FileFormat::mp3:
    return "MP3";
  case FileFormat::opus:
    return "Opus";
  case FileFormat::raw:
    return "raw PCM";
  default:
    return "WAV";
  }
}

// One line for each option given that will do nothing: an encoder setting
// for another format, a fade longer than the render.
std::vector<std::string> idleOptionNotes(const Options &options, bool outputKnown) {
  std::vector<std::string> notes;
  const bool encoding = options.output && outputKnown && !options.dump && !options.build;
  const std::string into = std::string("; the output is ") + formatLabel(options.format);
  if (options.flacLevel >= 0 && !(encoding && options.format == FileFormat::flac))
    notes.push_back("--flac-level has no effect: it sets FLAC files" +
                    (encoding ? into : std::string("; nothing is encoded")));
  if (options.oggQuality >= 0 && !(encoding && options.format == FileFormat::ogg))
    notes.push_back("--ogg-quality has no effect: it sets Ogg Vorbis files" +
                    (encoding ? into : std::string("; nothing is encoded")));
  if (options.mp3Bitrate > 0 && !(encoding && options.format == FileFormat::mp3))
    notes.push_back("--mp3-bitrate has no effect: it sets MP3 files" +
                    (encoding ? into : std::string("; nothing is encoded")));
  if (options.fadeFrames > 0 && options.frames && options.fadeFrames > *options.frames)
    notes.push_back("--fade is longer than the " + std::to_string(*options.frames / options.rate) +
                    " s asked for with -t: the fade takes the whole render");
  return notes;
}

} // namespace

ParseResult parseOptions(int argc, char **argv) {
  ParseResult result;
  Options &options = result.options;
  OptionState state{options};
  bool optionsEnded = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!options.module)
        options.module = arg;
      options.modules.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    auto takeValue = [&](const OptionRow &option, std::string &value) -> bool {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        result.error = "option " + optionName(option) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      std::optional<std::string> attached;
      if (size_t eq = name.find('='); eq != std::string::npos) {
        attached = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      int matches = 0;
      const OptionRow *found = findLongOption(name, matches);
      if (matches != 1) {
        result.error = (matches == 0 ? "unknown option '" : "ambiguous option '") + arg + "'";
        return result;
      }
      std::string value;
      if (found->value == OptionValue::required) {
        if (attached)
          value = *attached;
        else if (!takeValue(*found, value))
          return result;
      } else if (attached && found->value == OptionValue::optional) {
        if (attached->empty()) {
          result.error = found->emptyValueError;
          return result;
        }
        value = *attached;
      } else if (attached) {
        result.error = "option --" + std::string(found->longName) + " takes no value";
        return result;
      }
      result.error = applyOption(state, *found, value);
      if (!result.error.empty())
        return result;
      continue;
    }
    // One or more short options: -qf, -t30, -t 30.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionRow *found = findShortOption(arg[k]);
      if (found == nullptr) {
        result.error = std::string("unknown option '-") + arg[k] + "'";
        return result;
      }
      std::string value;
      if (found->value == OptionValue::required) {
        if (k + 1 < arg.size())
          value = arg.substr(k + 1);
        else if (!takeValue(*found, value))
          return result;
        k = arg.size();
      }
      result.error = applyOption(state, *found, value);
      if (!result.error.empty())
        return result;
    }
  }
  const bool muteGiven = options.muteMask != 0;
  if (state.soloGiven)
    options.muteMask |= ~state.soloMask & 0xF;
  // The times were checked as they came; in frames of the chosen rate now.
  if (state.seconds)
    options.frames = timeToFrames(*state.seconds, options.rate);
  if (state.fade)
    options.fadeFrames = timeToFrames(*state.fade, options.rate).value_or(0);
  if (state.seek)
    options.seek = timeToFrames(*state.seek, options.rate);
  const bool outputKnown =
      options.output && (formatForName(*options.output) || options.output->back() == '/');
  const char *textCommand = options.dump ? "--dump" : "--build";
  const bool opusRate = options.rate == 48000 || options.rate == 24000 || options.rate == 16000 ||
                        options.rate == 12000 || options.rate == 8000;
  if (state.soloGiven && muteGiven)
    result.error = "--solo mutes every channel it does not name, and -m/--mute mutes channels: "
                   "give one of them";
  else if (options.dump && options.build)
    result.error = "--dump and --build cannot be combined";
  else if ((options.dump || options.build) && options.info)
    result.error = std::string(textCommand) + " and " + (options.json ? "--json" : "--info") +
                   " cannot be combined";
  else if ((options.dump || options.build) && options.listDevices)
    result.error = std::string(textCommand) + " and --list-devices cannot be combined";
  else if (options.force && options.skipExisting)
    result.error = "-f overwrites existing files and -n leaves them: give one of them";
  else if (options.skipExisting &&
           (!options.output || *options.output == "-" || options.dump || options.build))
    result.error = "-n applies to rendering into files (-o FILE or -o FOLDER/)";
  else if (options.info && options.output)
    result.error = std::string(options.json ? "--json" : "--info") +
                   " prints the module's details and renders nothing: drop -o or " +
                   (options.json ? "--json" : "--info");
  else if (options.build && !options.output)
    result.error = "--build needs -o MODULE: the module file to write (- for standard output)";
  else if (options.trace && (!(options.output || options.info) || options.dump || options.build))
    result.error = "--trace goes with a file render (-o FILE) or --info";
  else if (options.trace && *options.trace == "-" && options.output && *options.output == "-")
    result.error = "--trace=- and -o - cannot both write to standard output";
  else if (options.normalize && options.volumeGiven)
    result.error = "--normalize chooses the volume itself; leave out -v";
  else if ((options.normalize || options.replayGain) && !options.output)
    result.error = std::string(options.normalize ? "--normalize" : "--replaygain") +
                   " goes with a file render (-o FILE or -o FOLDER/)";
  else if (options.replayGain && options.format != FileFormat::flac &&
           options.format != FileFormat::ogg)
    result.error = "--replaygain writes its tags into FLAC and Ogg files: render to .flac or "
                   ".ogg (or --format flac or ogg for a folder)";
  else if (options.loopFile && !options.output)
    result.error = "--loop-file goes with a file render (-o FILE or -o FOLDER/)";
  else if (options.loopFile && options.format != FileFormat::wav &&
           options.format != FileFormat::flac && options.format != FileFormat::ogg)
    result.error = "--loop-file writes its loop into WAV, FLAC or Ogg files, not " +
                   std::string(options.format == FileFormat::raw ? "raw PCM" : "MP3 or Opus");
  else if (options.loopFile && (options.frames || options.loops || options.fadeFrames ||
                                options.seek || options.startGiven))
    result.error = "--loop-file renders the song from its start to the end of one loop: "
                   "leave out -t, -l, --fade, -s and --seek";
  else if (options.stems &&
           (!options.output || options.dump || options.build || options.format == FileFormat::raw))
    result.error = "--stems writes one file per channel beside the mix: render to a file "
                   "(-o FILE.EXT gives FILE.ch1.EXT to FILE.ch4.EXT) or a folder (-o FOLDER/)";
  else if (options.led && options.model == RenderModel::exact)
    result.error = "--led filters the a500 and a1200 models; choose one with --model";
  else if (options.bits != SampleBits::s16 && (!options.output || options.dump || options.build ||
                                               (outputKnown && options.format != FileFormat::wav &&
                                                options.format != FileFormat::flac)))
    result.error = "--bits goes with a WAV or FLAC file (-o FILE.wav, FILE.flac or a folder); "
                   "Ogg, MP3, Opus and raw PCM (-o -) are 16-bit";
  else if (options.bits == SampleBits::f32 && outputKnown && options.format == FileFormat::flac)
    result.error = "FLAC holds no floating-point samples: use --bits 24 for FLAC, or a .wav file "
                   "for --bits 32f";
  else if (options.output && !options.dump && !options.build && outputKnown &&
           options.format == FileFormat::opus && !opusRate)
    result.error = "Opus files hold 48000, 24000, 16000, 12000 or 8000 Hz, not " +
                   std::to_string(options.rate) +
                   " Hz: add -r 48000 (or write FLAC, Ogg "
                   "Vorbis or MP3)";
  else if (options.output && !options.dump && !options.build && !outputKnown)
    result.error = "cannot tell the output format of '" + *options.output +
                   "': use a name ending in .wav, .flac, .ogg, .mp3 or .opus, or - for raw PCM";
  if (result.error.empty())
    result.notes = idleOptionNotes(options, outputKnown);
  return result;
}

} // namespace fcreplay::cli
