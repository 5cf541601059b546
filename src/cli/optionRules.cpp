// The rules between options: the combinations refused as usage errors, in the
// order they are checked, and the notes for options that will do nothing.
#include "cli/optionRules.h"
#include "cli/optionValues.h"

namespace fcreplay::cli {

namespace {

// -o names a format by its ending, or a folder.
bool outputKnown(const Options &o) {
  // True when -o was given and its name either ends in a known format or ends in '/' (a folder).
  // setOutput refuses an empty name, so back() always has a character to read here.
  return o.output && (formatForName(*o.output) || o.output->back() == '/');
}

// --dump and --build write module text or a module under the -o name rather than an audio render,
// so the audio-file rules below exempt them or refuse them.
bool textCommand(const Options &o) { return o.dump || o.build; }

// --dump or --build, as the messages name the one given.
std::string textCommandName(const Options &o) { return o.dump ? "--dump" : "--build"; }

// --json also sets info (see setJson), so info is set whenever json is; this picks the name the
// user actually typed for the message.
std::string infoName(const Options &o) { return o.json ? "--json" : "--info"; }

// The only rates an Opus file holds; the Opus rule's message lists the same five.
bool opusRate(uint32_t rate) {
  return rate == 48000 || rate == 24000 || rate == 16000 || rate == 12000 || rate == 8000;
}

// A combination that is refused: when it holds, and its message (fixed, or
// made from what was given).
struct Rule {
  // A rule with a null `message` must set `compose`; checkCombinations calls compose whenever it
  // is set and otherwise returns the fixed text.
  bool (*breaks)(const GivenOptions &given);
  const char *message;
  std::string (*compose)(const Options &options) = nullptr;
};

// The rules in the order they are checked: of several problems, the first
// one here is reported.
const Rule rules[] = {
    {[](const GivenOptions &g) { return g.soloGiven && g.muteGiven; },
     "--solo mutes every channel it does not name, and -m/--mute mutes channels: give one of "
     "them"},
    {[](const GivenOptions &g) { return g.options.dump && g.options.build; },
     "--dump and --build cannot be combined"},
    {[](const GivenOptions &g) { return textCommand(g.options) && g.options.info; }, nullptr,
     [](const Options &o) {
       // For example, --build with --json gives "--build and --json cannot be combined".
       return textCommandName(o) + " and " + infoName(o) + " cannot be combined";
     }},
    {[](const GivenOptions &g) { return textCommand(g.options) && g.options.listDevices; }, nullptr,
     [](const Options &o) {
       return textCommandName(o) + " and --list-devices cannot be combined";
     }},
    {[](const GivenOptions &g) { return g.options.force && g.options.skipExisting; },
     "-f overwrites existing files and -n leaves them: give one of them"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // -n needs files that could already exist, so it is refused with no -o, with -o - (standard
       // output), and with --dump or --build.
       return o.skipExisting && (!o.output || *o.output == "-" || textCommand(o));
     },
     "-n applies to rendering into files (-o FILE or -o FOLDER/)"},
    {[](const GivenOptions &g) { return g.options.info && g.options.output.has_value(); }, nullptr,
     [](const Options &o) {
       return infoName(o) + " prints the module's details and renders nothing: drop -o or " +
              infoName(o);
     }},
    {[](const GivenOptions &g) { return g.options.build && !g.options.output; },
     "--build needs -o MODULE: the module file to write (- for standard output)"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // --trace needs -o or --info, and never a text command. So --trace --dump -o x is refused
       // even though -o is present.
       return o.trace && (!(o.output || o.info) || textCommand(o));
     },
     "--trace goes with a file render (-o FILE) or --info"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // Only an explicit --trace=- clashes, because bare --trace stores "" and goes to standard
       // error.
       return o.trace && *o.trace == "-" && o.output && *o.output == "-";
     },
     "--trace=- and -o - cannot both write to standard output"},
    {[](const GivenOptions &g) { return g.options.normalize && g.options.volumeGiven; },
     "--normalize chooses the volume itself; leave out -v"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // Either option needs -o. When both are given, the message names --normalize because it is
       // tested first.
       return (o.normalize || o.replayGain) && !o.output;
     },
     nullptr,
     [](const Options &o) {
       return std::string(o.normalize ? "--normalize" : "--replaygain") +
              " goes with a file render (-o FILE or -o FOLDER/)";
     }},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // The earlier rule has already refused this without -o, so `format` here comes from the -o
       // name or from --format.
       return o.replayGain && o.format != FileFormat::flac && o.format != FileFormat::ogg;
     },
     "--replaygain writes its tags into FLAC and Ogg files: render to .flac or .ogg (or --format "
     "flac or ogg for a folder)"},
    {[](const GivenOptions &g) { return g.options.loopFile && !g.options.output; },
     "--loop-file goes with a file render (-o FILE or -o FOLDER/)"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // WAV carries the loop in its smpl chunk, and FLAC and Ogg carry it as comments. The
       // message calls raw output "raw PCM" and calls any other refused format "MP3 or Opus".
       return o.loopFile && o.format != FileFormat::wav && o.format != FileFormat::flac &&
              o.format != FileFormat::ogg;
     },
     nullptr,
     [](const Options &o) {
       return std::string("--loop-file writes its loop into WAV, FLAC or Ogg files, not ") +
              (o.format == FileFormat::raw ? "raw PCM" : "MP3 or Opus");
     }},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // --loop-file fixes the render's start and length itself, so any option that moves the
       // start or sets a length is refused.
       return o.loopFile && (o.frames || o.loops || o.fadeFrames || o.seek || o.startGiven);
     },
     "--loop-file renders the song from its start to the end of one loop: leave out -t, -l, "
     "--fade, -s and --seek"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // Stems need named files beside the mix: there is no -o, a text command, or raw standard
       // output is each refused.
       return o.stems && (!o.output || textCommand(o) || o.format == FileFormat::raw);
     },
     "--stems writes one file per channel beside the mix: render to a file (-o FILE.EXT gives "
     "FILE.ch1.EXT to FILE.ch4.EXT) or a folder (-o FOLDER/)"},
    {[](const GivenOptions &g) { return g.options.led && g.options.model == RenderModel::exact; },
     "--led filters the a500 and a1200 models; choose one with --model"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // An unrecognised -o name does not count as lossy, so it falls through to the last rule's
       // clearer "cannot tell the output format" message.
       const bool lossy =
           outputKnown(o) && o.format != FileFormat::wav && o.format != FileFormat::flac;
       // For example, --bits 24 -o song.ogg is refused. -o FOLDER/ without --format is allowed,
       // because setOutput gives a folder WAV.
       return o.bits != SampleBits::s16 && (!o.output || textCommand(o) || lossy);
     },
     "--bits goes with a WAV or FLAC file (-o FILE.wav, FILE.flac or a folder); Ogg, MP3, Opus "
     "and raw PCM (-o -) are 16-bit"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // This rule is reached only once --bits has passed the rule above, so the format is WAV or
       // FLAC. Of those two, only FLAC is refused for 32f.
       return o.bits == SampleBits::f32 && outputKnown(o) && o.format == FileFormat::flac;
     },
     "FLAC holds no floating-point samples: use --bits 24 for FLAC, or a .wav file for --bits "
     "32f"},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // For example, -o a.opus at the default 44100 Hz is refused. A folder with --format opus
       // counts as well, since outputKnown accepts the trailing '/'.
       return o.output && !textCommand(o) && outputKnown(o) && o.format == FileFormat::opus &&
              !opusRate(o.rate);
     },
     nullptr,
     [](const Options &o) {
       return "Opus files hold 48000, 24000, 16000, 12000 or 8000 Hz, not " +
              std::to_string(o.rate) + " Hz: add -r 48000 (or write FLAC, Ogg Vorbis or MP3)";
     }},
    {[](const GivenOptions &g) {
       const Options &o = g.options;
       // This rule is last, so every other problem is reported before an unreadable output name.
       // Text commands are exempt because they write under any name.
       return o.output && !textCommand(o) && !outputKnown(o);
     },
     nullptr,
     [](const Options &o) {
       return "cannot tell the output format of '" + *o.output +
              "': use a name ending in .wav, .flac, .ogg, .mp3 or .opus, or - for raw PCM";
     }},
};

// The default case covers WAV, which is also the format a folder falls back to.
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

} // namespace

// Rules are tried in array order and the first one broken wins. For example, -f -n --solo 1 -m 2
// reports the solo/mute clash, not the -f/-n one.
std::string checkCombinations(const GivenOptions &given) {
  for (const Rule &rule : rules)
    if (rule.breaks(given))
      return rule.compose ? rule.compose(given.options) : rule.message;
  // An empty string means no rule is broken.
  return "";
}

// One line for each option given that will do nothing: an encoder setting
// for another format, a fade longer than the render.
std::vector<std::string> idleOptionNotes(const Options &options) {
  // The notes only inform the user; no combination checked here stops the run.
  std::vector<std::string> notes;
  // True only when an audio file will actually be encoded: -o names a known format or a folder,
  // and neither text command is given.
  const bool encoding = options.output && outputKnown(options) && !options.dump && !options.build;
  const std::string into = std::string("; the output is ") + formatLabel(options.format);
  // -1 is the unset value, so any level from 0 to 8 counts as given. For example, --flac-level 5
  // -o a.ogg notes "...; the output is Ogg Vorbis".
  if (options.flacLevel >= 0 && !(encoding && options.format == FileFormat::flac))
    notes.push_back("--flac-level has no effect: it sets FLAC files" +
                    (encoding ? into : std::string("; nothing is encoded")));
  if (options.oggQuality >= 0 && !(encoding && options.format == FileFormat::ogg))
    notes.push_back("--ogg-quality has no effect: it sets Ogg Vorbis files" +
                    (encoding ? into : std::string("; nothing is encoded")));
  // Here 0 is the unset value, because setMp3Bitrate accepts only the listed rates, all of which
  // are above 0.
  if (options.mp3Bitrate > 0 && !(encoding && options.format == FileFormat::mp3))
    notes.push_back("--mp3-bitrate has no effect: it sets MP3 files" +
                    (encoding ? into : std::string("; nothing is encoded")));
  // Both lengths are in frames. The seconds shown use integer division, so 66150 frames at 44100
  // Hz is printed as "1 s".
  if (options.fadeFrames > 0 && options.frames && options.fadeFrames > *options.frames)
    notes.push_back("--fade is longer than the " + std::to_string(*options.frames / options.rate) +
                    " s asked for with -t: the fade takes the whole render");
  return notes;
}

} // namespace fcreplay::cli
