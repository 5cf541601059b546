// The program's options as one table: the actions that record each option,
// the rows, and --help built from them.
#include "cli/optionTable.h"
#include "cli/optionValues.h"
#include "cli/play/keyHelp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace fcreplay::cli {

namespace {

// "1,3", "2-4", "1,3-4": channels 1 to 4 as a bit mask (bit 0 = channel 1).
std::optional<unsigned> parseChannels(const std::string &text) {
  // Duplicate or overlapping items only set the same bits again. For example, "1,3-4" builds
  // 0b1101 (13) and "2,2" builds 0b0010.
  unsigned mask = 0;
  size_t at = 0;
  while (true) {
    size_t comma = text.find(',', at);
    // For the last item (no comma left), the substring runs to the end of the text.
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t dash = item.find('-');
    auto first = parseUnsigned(item.substr(0, dash), 4);
    // An item with no dash is a single channel, a range from `first` to itself.
    auto last = dash == std::string::npos ? first : parseUnsigned(item.substr(dash + 1), 4);
    // Refuses channel 0 and reversed ranges such as "4-2". The upper limit of 4 is enforced by
    // parseUnsigned's bound.
    if (!first || !last || *first < 1 || *last < *first)
      return std::nullopt;
    // The counter is 64-bit to match parseUnsigned. With c at most 4, the shift sets only bits 0
    // to 3.
    for (uint64_t c = *first; c <= *last; ++c)
      mask |= 1u << (c - 1);
    // The mask is returned only after the last comma-free item, so a trailing "1," leaves an empty
    // item that goes through the same checks.
    if (comma == std::string::npos)
      return mask;
    // The next item starts just past the comma.
    at = comma + 1;
  }
}

// A loudness in LUFS from -70 to -5, such as -16 or -23.5: a minus sign,
// digits, at most one decimal point; nothing on other text.
std::optional<double> parseLoudness(const std::string &value) {
  // Requires a leading '-', at least one more character, no more than 12 characters, no '.' right
  // after the sign or at the end, and at most one '.'. So "-16" and "-23.5" pass, while "16",
  // "-.5" and "-16." fail.
  const bool wellFormed = value.size() > 1 && value.size() <= 12 && value[0] == '-' &&
                          value[1] != '.' && value.back() != '.' &&
                          std::count(value.begin(), value.end(), '.') <= 1 &&
                          value.find_first_not_of("0123456789.", 1) == std::string::npos;
  // Read by hand: strtod's decimal point follows the locale.
  double lufs = 0, scale = 1;
  bool fraction = false;
  // The k < 12 bound matches the size limit above. The loop does nothing on malformed text, whose
  // result is discarded anyway.
  for (size_t k = 1; wellFormed && k < value.size() && k < 12; ++k) {
    // After the point, each digit adds a tenth, then a hundredth, and so on. For example, "-23.5"
    // gives 23 and then 0.5, which is 23.5.
    if (value[k] == '.')
      fraction = true;
    else if (fraction)
      lufs += (scale /= 10) * (value[k] - '0');
    else
      lufs = lufs * 10 + (value[k] - '0');
  }
  // The digits were read as a positive magnitude; the sign is applied only here, before the range
  // check.
  lufs = -lufs;
  // The range check runs on the signed value, so "-0" (0) and "-80" (-80) are both refused.
  if (!wellFormed || lufs < -70 || lufs > -5)
    return std::nullopt;
  return lufs;
}

// The actions, by the part of --help their options sit in. Each records its
// option's value and returns nullptr, or what the value should have been.

template <bool Options::*flag> const char *setFlag(OptionState &state, const std::string &) {
  // This is instantiated once per pointer to a bool member, so one function serves every plain
  // switch in the table. The value is ignored.
  state.options.*flag = true;
  return nullptr;
}

// Output.

const char *setOutput(OptionState &state, const std::string &value) {
  Options &options = state.options;
  // A recognised ending sets the format. Any other ending is kept and judged later by
  // checkCombinations.
  auto format = formatForName(value);
  if (value.empty())
    return "expected a file name or -";
  // A trailing '/' marks a batch folder, whose files default to WAV unless --format says
  // otherwise.
  if (!format && value.back() == '/')
    format = FileFormat::wav; // a folder for a batch
  options.output = value;
  // A name with another ending is checked once all options are known:
  // --dump and --build write text and modules under any name.
  if (format && !options.formatGiven)
    options.format = *format;
  return nullptr;
}

const char *setRate(OptionState &state, const std::string &value) {
  // parseUnsigned caps the value at maxSampleRate; the lower limit is checked on the next line.
  auto rate = parseUnsigned(value, maxSampleRate);
  if (!rate || *rate < minSampleRate)
    return "expected an output rate from 8000 to 192000 Hz, such as 48000";
  state.options.rate = static_cast<uint32_t>(*rate);
  return nullptr;
}

const char *setBits(OptionState &state, const std::string &value) {
  // Only the exact spellings are accepted. "32" without the f and "24bit" are both refused.
  if (value == "16")
    state.options.bits = SampleBits::s16;
  else if (value == "24")
    state.options.bits = SampleBits::s24;
  else if (value == "32f")
    state.options.bits = SampleBits::f32;
  else
    return "expected 16, 24 or 32f";
  return nullptr;
}

const char *setFormat(OptionState &state, const std::string &value) {
  // There is no "raw" entry: raw PCM comes only from an -o name, never from --format.
  constexpr struct {
    const char *name;
    FileFormat format;
  } formats[] = {{"wav", FileFormat::wav},
                 {"flac", FileFormat::flac},
                 {"ogg", FileFormat::ogg},
                 {"mp3", FileFormat::mp3},
                 {"opus", FileFormat::opus}};
  for (const auto &entry : formats)
    if (value == entry.name) {
      state.options.format = entry.format;
      // formatGiven stops a later -o from replacing this choice with the name's ending.
      state.options.formatGiven = true;
      return nullptr;
    }
  return "expected wav, flac, ogg, mp3 or opus";
}

const char *setJobs(OptionState &state, const std::string &value) {
  // 0 is refused here; 256 is parseUnsigned's cap.
  auto jobs = parseUnsigned(value, 256);
  if (!jobs || *jobs == 0)
    return "expected a number of jobs from 1 to 256";
  state.options.jobs = static_cast<unsigned>(*jobs);
  return nullptr;
}

const char *setFlacLevel(OptionState &state, const std::string &value) {
  // This stores 0 to 8. The option's absence leaves -1, which the writer treats as the library
  // default.
  auto level = parseUnsigned(value, 8);
  if (!level)
    return "expected a compression level from 0 to 8";
  state.options.flacLevel = static_cast<int>(*level);
  return nullptr;
}

const char *setOggQuality(OptionState &state, const std::string &value) {
  auto quality = parseUnsigned(value, 10);
  if (!quality)
    return "expected a quality from 0 to 10";
  state.options.oggQuality = static_cast<int>(*quality);
  return nullptr;
}

const char *setMp3Bitrate(OptionState &state, const std::string &value) {
  // The bit rates of MPEG-1 Layer III, the MP3 of 44100 Hz.
  constexpr unsigned rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  // The number is first bounded at 320 and then matched against the table. For example, 100 is
  // within the bound but not a listed rate, so it is refused.
  auto kbps = parseUnsigned(value, 320);
  if (!kbps || std::find(std::begin(rates), std::end(rates), unsigned(*kbps)) == std::end(rates))
    return "expected an MP3 bit rate in kbit/s: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, "
           "192, 224, 256 or 320";
  state.options.mp3Bitrate = static_cast<int>(*kbps);
  return nullptr;
}

const char *setDevice(OptionState &state, const std::string &value) {
  if (value.empty())
    return "expected an ALSA device name";
  // "-d help" is turned into --list-devices instead of a device name.
  if (value == "help")
    state.options.listDevices = true;
  else
    state.options.device = value;
  return nullptr;
}

// Length. The times are checked as they come and kept as text until the
// rate is known.

const char *setSeconds(OptionState &state, const std::string &value) {
  // The time is only validated here. The text is kept because -r may come later and the frame
  // count depends on the rate.
  if (!timeToFrames(value))
    return "expected a time such as 90, 1:30, 1:02:30 or 2.5";
  state.seconds = value;
  return nullptr;
}

const char *setLoops(OptionState &state, const std::string &value) {
  // At least one pass is required; 0 is refused.
  auto loops = parseUnsigned(value, 1000);
  if (!loops || *loops == 0)
    return "expected a number of passes from 1 to 1000";
  state.options.loops = static_cast<uint32_t>(*loops);
  return nullptr;
}

const char *setFade(OptionState &state, const std::string &value) {
  if (!timeToFrames(value))
    return "expected a time such as 5, 2.5 or 0:05";
  state.fade = value;
  return nullptr;
}

// Playing.

const char *setStart(OptionState &state, const std::string &value) {
  // Whether the step lies in the track table is seen once the module is
  // loaded, with the module's own range in the message.
  auto step = parseUnsigned(value, UINT32_MAX);
  if (!step)
    return "expected a track step number (0 is the first step)";
  state.options.startStep = static_cast<uint32_t>(*step);
  // startGiven lets the --loop-file rule detect an explicit -s 0.
  state.options.startGiven = true;
  return nullptr;
}

const char *setSeek(OptionState &state, const std::string &value) {
  if (!timeToFrames(value))
    return "expected a time such as 90, 1:30, 1:02:30 or 2.5";
  state.seek = value;
  return nullptr;
}

// Damaged modules play by default; --lenient is kept for old command lines.
const char *keepDefault(OptionState &, const std::string &) { return nullptr; }

const char *setMute(OptionState &state, const std::string &value) {
  auto mask = parseChannels(value);
  if (!mask)
    return "expected channels 1 to 4, such as 1,3 or 2-4";
  // Repeated -m options accumulate into one mask.
  state.options.muteMask |= *mask;
  return nullptr;
}

const char *setSolo(OptionState &state, const std::string &value) {
  auto mask = parseChannels(value);
  if (!mask)
    return "expected channels 1 to 4, such as 1,3 or 2-4";
  // Solo channels collect in a separate mask in the parse state. soloGiven feeds the rule that
  // forbids combining --solo with -m.
  state.soloMask |= *mask;
  state.soloGiven = true;
  return nullptr;
}

const char *setStereo(OptionState &state, const std::string &value) {
  auto percent = parseUnsigned(value, 100);
  if (!percent)
    return "expected a percentage from 0 to 100";
  state.options.stereo = static_cast<int>(*percent);
  return nullptr;
}

const char *setVolume(OptionState &state, const std::string &value) {
  auto percent = parseUnsigned(value, 400);
  if (!percent)
    return "expected a percentage from 0 to 400";
  state.options.volume = static_cast<int>(*percent);
  // volumeGiven records even -v 100, so --normalize can refuse any explicit -v.
  state.options.volumeGiven = true;
  return nullptr;
}

// Sound.

const char *setModel(OptionState &state, const std::string &value) {
  // Matching is case-insensitive, so "A500" and "a500" both select a500. The cast to unsigned char
  // keeps tolower defined for bytes above 127.
  std::string name;
  for (char c : value)
    name += char(std::tolower(static_cast<unsigned char>(c)));
  for (RenderModel model : {RenderModel::exact, RenderModel::a500, RenderModel::a1200})
    if (name == renderModelName(model)) {
      state.options.model = model;
      return nullptr;
    }
  return "expected exact, a500 or a1200";
}

// Loudness.

const char *setNormalize(OptionState &state, const std::string &value) {
  auto lufs = parseLoudness(value);
  if (!lufs)
    return "expected a loudness in LUFS from -70 to -5, such as -16 or -23.5";
  state.options.normalize = *lufs;
  return nullptr;
}

// Information.

const char *setJson(OptionState &state, const std::string &) {
  // Setting info as well means every rule and check on info also covers --json.
  state.options.json = true;
  state.options.info = true;
  return nullptr;
}

// "" (standard error) for --trace alone; the file of --trace=FILE.
const char *setTrace(OptionState &state, const std::string &value) {
  // The value is stored unchecked; the rules decide whether --trace=- clashes with -o -.
  state.options.trace = value;
  return nullptr;
}

// Samples.

const char *setSamples(OptionState &state, const std::string &value) {
  if (value.empty())
    return "expected a folder";
  state.options.samples = value;
  return nullptr;
}

using Value = OptionValue;
using Section = OptionSection;

// Every option, in the order --help lists them under their sections.
constexpr OptionRow rows[] = {
    // Output
    {'o', "output", Value::required, "FILE", Section::output,
     "render to FILE instead of playing: .wav (16-bit PCM),\n"
     ".flac, .ogg (Vorbis), .mp3 or .opus by the name's\n"
     "ending (no ending: WAV);\n"
     "- writes raw 16-bit little-endian stereo PCM at\n"
     "the output rate to standard output; a folder (an\n"
     "existing one, or a name ending in /) gets one file\n"
     "per module, FOLDER/NAME.wav",
     setOutput},
    {'r', "rate", Value::required, "HZ", Section::output,
     "output rate, 8000 to 192000 frames per second, for\n"
     "playing and rendering (default 44100): 48000 for a\n"
     "48 kHz sound server or video, 96000 for an audio\n"
     "workstation. The exact sound of the replay model\n"
     "is the 44100 Hz one; at other rates the exact\n"
     "model steps through the bytes for that rate",
     setRate},
    {0, "bits", Value::required, "BITS", Section::output,
     "samples of a WAV or FLAC file: 16 (default), 24,\n"
     "or 32f (32-bit float, WAV only)",
     setBits},
    {0, "format", Value::required, "FORMAT", Section::output,
     "wav, flac, ogg, mp3 or opus: the files' format in a\n"
     "folder",
     setFormat},
    {'j', "jobs", Value::required, "N", Section::output,
     "modules rendered at once into a folder (default: one\n"
     "per processor core)",
     setJobs},
    {0, "flac-level", Value::required, "N", Section::output,
     "FLAC compression level, 0 (fastest) to 8 (smallest)", setFlacLevel},
    {0, "ogg-quality", Value::required, "N", Section::output,
     "Ogg Vorbis quality, 0 (smallest) to 10 (best)", setOggQuality},
    {0, "mp3-bitrate", Value::required, "KBPS", Section::output,
     "MP3 bit rate, constant: 32 to 320 kbit/s", setMp3Bitrate},
    {'f', "force", Value::none, "", Section::output, "overwrite an existing output file",
     setFlag<&Options::force>},
    {'n', "skip-existing", Value::none, "", Section::output,
     "leave an output file that exists and render only the\n"
     "missing ones (a conversion can be run again)",
     setFlag<&Options::skipExisting>},
    {'d', "device", Value::required, "NAME", Section::output,
     "ALSA device to play on (default: $FCREPLAY_DEVICE,\n"
     "else ALSA's \"default\"); -d help lists the devices",
     setDevice},
    {0, "list-devices", Value::none, "", Section::output, "list the ALSA playback devices and exit",
     setFlag<&Options::listDevices>},
    // Length
    {'t', "seconds", Value::required, "S", Section::length,
     "stop after S seconds, m:ss or h:mm:ss (exactly\n"
     "floor(S x rate) frames)",
     setSeconds},
    {'l', "loops", Value::required, "N", Section::length,
     "stop after N passes of the song, counted from its\n"
     "start (a file render and each module of a list\n"
     "default to 1 pass; one module plays on for ever)",
     setLoops},
    {0, "fade", Value::required, "S", Section::length,
     "fade out linearly over the last S seconds (or m:ss)\n"
     "of a render, or of playback limited by -t or -l",
     setFade},
    // Playing
    {'s', "start", Value::required, "STEP", Section::playing,
     "start at track step STEP (counted from 0), as the\n"
     "song reaches it when played from the start",
     setStart},
    {0, "seek", Value::required, "TIME", Section::playing,
     "start at song time TIME (seconds, m:ss or h:mm:ss),\n"
     "within the -l passes (a song with no end: its first\n"
     "hour), else within 24 hours; a render whose passes\n"
     "end before TIME is refused",
     setSeek},
    {0, "shuffle", Value::none, "", Section::playing, "play the modules in a random order",
     setFlag<&Options::shuffle>},
    {0, "loop-list", Value::none, "", Section::playing,
     "start the list again after the last module", setFlag<&Options::loopList>},
    {0, "strict", Value::none, "", Section::playing,
     "refuse a truncated or damaged module (by default it\n"
     "plays after a warning: what lies past the end of\n"
     "the file plays as silence)",
     setFlag<&Options::strict>},
    {0, "lenient", Value::none, "", Section::playing,
     "the default, kept for old command lines: damaged\n"
     "modules play after a warning",
     keepDefault},
    {'m', "mute", Value::required, "LIST", Section::playing,
     "mute channels, e.g. 1,3 or 2-4 (channels 1 to 4)", setMute},
    {0, "solo", Value::required, "LIST", Section::playing, "mute every channel not in LIST",
     setSolo},
    {0, "stereo", Value::required, "PERCENT", Section::playing,
     "stereo width: 100 hard left/right (default), 0 mono", setStereo},
    {'v', "volume", Value::required, "PERCENT", Section::playing,
     "output volume, 0 to 400 (default 100)", setVolume},
    {0, "patterns", Value::none, "", Section::playing,
     "show the four channels' pattern rows while playing\n"
     "on a terminal (key v)",
     setFlag<&Options::patterns>},
    // Sound
    {0, "model", Value::required, "MODEL", Section::sound,
     "exact (default): the replay model's own mix, bit for\n"
     "bit; a500, a1200: Paula's output band-limited at the\n"
     "PAL clock's exact pitch, through the machine's\n"
     "low-pass filter (A500 4.4 kHz, A1200 34 kHz)",
     setModel},
    {0, "led", Value::none, "", Section::sound,
     "add the \"LED\" filter (3.3 kHz, 12 dB/octave) to\n"
     "a500 or a1200",
     setFlag<&Options::led>},
    // Stems
    {0, "stems", Value::none, "", Section::stems,
     "with -o FILE.EXT or -o FOLDER/: also write each\n"
     "channel as it sits in the mix to FILE.ch1.EXT to\n"
     "FILE.ch4.EXT; the four add up to the mix",
     setFlag<&Options::stems>},
    // Loops
    {0, "loop-file", Value::none, "", Section::loops,
     "render the intro and one loop exactly (no fade) and\n"
     "write the loop into the file: LOOPSTART/LOOPLENGTH\n"
     "(frames) in FLAC and Ogg, a smpl chunk in WAV; the\n"
     "loop is where the song's state repeats (--info)",
     setFlag<&Options::loopFile>},
    // Loudness
    {0, "normalize", Value::required, "LUFS", Section::loudness,
     "render at this integrated loudness (EBU R128, -70\n"
     "to -5, e.g. -16 or -23): the volume is set from a\n"
     "measuring pass, and lowered so that the true peak\n"
     "stays below -1 dBTP",
     setNormalize},
    {0, "replaygain", Value::none, "", Section::loudness,
     "measure the render and write ReplayGain 2.0 track\n"
     "tags (gain to -18 LUFS, true peak) into FLAC and Ogg",
     setFlag<&Options::replayGain>},
    // Information
    {'i', "info", Value::none, "", Section::information,
     "print the module's details, length, loop and\n"
     "loudness (one pass), do not play or render",
     setFlag<&Options::info>},
    {0, "json", Value::none, "", Section::information, "the same as one JSON object", setJson},
    {0, "trace", Value::optional, "FILE", Section::information,
     "with -o or --info: one JSON object per tick (tick,\n"
     "track step, row, speed and each channel's note,\n"
     "period, volume, sound and sequence positions) on\n"
     "standard error, or in FILE (- standard output)",
     setTrace, "--trace= expects a file name or - (--trace alone writes to standard error)"},
    {'q', "quiet", Value::none, "", Section::information, "print no banner and no status line",
     setFlag<&Options::quiet>},
    {'h', "help", Value::none, "", Section::information, "print this help and exit",
     setFlag<&Options::help>},
    {'V', "version", Value::none, "", Section::information, "print the version and exit",
     setFlag<&Options::version>},
    // Samples
    {0, "samples", Value::required, "DIR", Section::samples,
     "write every sample, sample pack entry and waveform of\n"
     "MODULE to DIR as 8-bit mono WAV (soundNN.wav, at the\n"
     "Amiga's C-3 rate, 8287 Hz, the repeat region as the\n"
     "loop) with an index.txt, and exit",
     setSamples},
    // Module text
    {0, "dump", Value::none, "", Section::moduleText,
     "write MODULE as readable text (standard output, or\n"
     "the file -o names); see MODULE TEXT in fcreplay(1)",
     setFlag<&Options::dump>},
    {0, "build", Value::none, "", Section::moduleText,
     "turn the text form MODULE (- for standard input)\n"
     "back into a module, written to the file -o names",
     setFlag<&Options::build>},
};

// The sections' headings, in OptionSection's order.
constexpr const char *sectionHeadings[] = {"Output",  "Length",     "Playing",  "Sound",
                                           "Stems",   "Loops",      "Loudness", "Information",
                                           "Samples", "Module text"};
// Keeps the heading list the same length as OptionSection. helpText indexes headings by the
// numeric section, with moduleText as the last one.
static_assert(std::size(sectionHeadings) == size_t(OptionSection::moduleText) + 1);

// --help before the options, after "Usage: PROGRAM".
constexpr const char *helpIntro = R"( [OPTION]... [MODULE]...
Plays Amiga Future Composer modules (SMOD or FC14) through the sound card, one
after another, or renders them to audio files. A playlist (.m3u, .m3u8, .pls)
stands for the files it lists. Without MODULE, slipstream2.fc
is played when the working directory holds it (otherwise the usage line is
printed, status 2); - reads a module from standard input.
)";

// --help after the keys.
constexpr const char *helpEnd =
    R"(When standard input is not a terminal, an Escape byte read from it stops.
Escape, q and Ctrl-C stop a file render on a terminal (no file is left).
Ctrl-C (SIGINT), SIGTERM and SIGHUP stop playback cleanly as well; Ctrl-Z
(SIGTSTP) gives the terminal back until the program is continued.

Exit status:
  0  success
  1  a module could not be loaded (the others of a list still play), or the
     sound output, an output file or standard output failed, or a render was
     stopped (by Escape, q, Ctrl-C or a signal; no file is left), or a render
     starts past the end of its passes
  2  usage error (bad option or value, options that cannot go together, a
     start step beyond the only module's track table, no MODULE and no
     slipstream2.fc)
  141 (SIGPIPE) standard output's reader went away; nothing is reported
)";

// The column the options' help lines start at.
constexpr size_t helpColumn = 25;

// One option's entry in --help: its names, then its help lines from
// helpColumn on.
std::string helpEntry(const OptionRow &row) {
  // Rows without a short name get six spaces, so their long names line up with "  -o, --output".
  std::string entry = row.shortName != 0 ? std::string("  -") + row.shortName + ", --" : "      --";
  entry += row.longName;
  if (row.value == OptionValue::required)
    entry += std::string(" ") + row.valueName;
  else if (row.value == OptionValue::optional)
    entry += std::string("[=") + row.valueName + "]";
  // Pads to column 25 with at least one space. For example, "  -o, --output FILE" (19 characters)
  // gets 6 spaces, and an entry of 25 or more characters gets just one.
  entry.resize(std::max(entry.size() + 1, helpColumn), ' ');
  // After each newline in the help text, 25 spaces are added so continuation lines sit under the
  // first one.
  for (const char *c = row.help; *c != 0; ++c) {
    entry += *c;
    if (*c == '\n')
      entry.append(helpColumn, ' ');
  }
  return entry + '\n';
}

} // namespace

std::string helpText(const char *program) {
  std::string text = std::string("Usage: ") + program + helpIntro;
  // Options are grouped by section but keep their table order within each section.
  for (size_t section = 0; section < std::size(sectionHeadings); ++section) {
    text += std::string("\n") + sectionHeadings[section] + ":\n";
    for (const OptionRow &row : rows)
      if (size_t(row.section) == section)
        text += helpEntry(row);
  }
  text += "\nKeys while playing on a terminal:\n";
  // The key list comes from the player's key help, so --help and the keys actually bound come from
  // one source.
  text += keyHelpText();
  return text + helpEnd;
}

std::span<const OptionRow> optionRows() { return rows; }

const OptionRow *findShortOption(char name) {
  // Rows whose short name is 0 are skipped, so a '\0' never matches them.
  for (const OptionRow &row : rows)
    if (row.shortName != 0 && row.shortName == name)
      return &row;
  return nullptr;
}

// This allows abbreviated long names. An exact name returns at once with matches 1. Otherwise
// every row starting with `name` is counted, and the last one in table order is returned: "ste"
// matches stereo and stems, so matches is 2. An empty name matches nothing.
const OptionRow *findLongOption(const std::string &name, int &matches) {
  const OptionRow *found = nullptr;
  matches = 0;
  for (const OptionRow &row : rows) {
    if (name == row.longName) {
      matches = 1;
      return &row;
    }
    if (!name.empty() && std::strncmp(row.longName, name.c_str(), name.size()) == 0) {
      found = &row;
      ++matches;
    }
  }
  return found;
}

std::string optionName(const OptionRow &row) {
  // Gives the name as messages show it, "-j/--jobs" or "--bits".
  return row.shortName != 0 ? std::string("-") + row.shortName + "/--" + row.longName
                            : std::string("--") + row.longName;
}

std::string applyOption(OptionState &state, const OptionRow &row, const std::string &value) {
  // The action returns nullptr on success or the text of what was expected. For example, --jobs 0
  // gives "invalid value '0' for -j/--jobs: expected a number of jobs from 1 to 256".
  if (const char *expected = row.action(state, value))
    return "invalid value '" + value + "' for " + optionName(row) + ": " + expected;
  return "";
}

} // namespace fcreplay::cli
