// A module's details for --info and --json: the facts gathered from the
// program's player, then written out as aligned text or as one JSON object.
#include "cli/render/details.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "cli/common/replayer.h"
#include "cli/common/safeText.h"
#include "cli/common/session.h"
#include "cli/common/usage.h"
#include "cli/render/fileRender.h"
#include "cli/render/loopFile.h"
#include "cli/render/loudness.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {

// What --info says of one module, as the options play it.
struct ModuleFacts {
  std::string path;
  ModuleDetails details;
  // One pass's length, capped at songCapSeconds; when it does not end within the cap, only the cap
  // is reported.
  SongLength length;
  // Left empty when this build measures no loudness, or when the measurement returns an error.
  std::optional<Loudness> loudness;
  SongLoop loop;
  uint32_t startStep = 0;
  uint32_t startSpeed = 0; // after -s or --seek: the speed in force there
  // Set by gatherFacts to "FC14" or "SMOD"; the empty default is never printed.
  const char *variant = "";
  RenderModel model = RenderModel::exact;
  bool led = false;
  // The player's own rate, which loopLine uses to turn the loop into text.
  uint32_t sampleRate = 0;
  std::vector<Damage> damage;
};

// Gives the JSON names of the damaged sections. The trailing return gives "" for any value outside
// the listed cases.
const char *sectionName(Damage::Section section) {
  switch (section) {
  case Damage::Section::header:
    return "header";
  case Damage::Section::trackTable:
    return "trackTable";
  case Damage::Section::patterns:
    return "patterns";
  case Damage::Section::freqSeqs:
    return "frequencySequences";
  case Damage::Section::volSeqs:
    return "volumeSequences";
  case Damage::Section::samples:
    return "samples";
  case Damage::Section::waveforms:
    return "waveforms";
  }
  return "";
}

// The loudness of one pass from the start as the options play it (the first
// ten minutes of a song that does not end within the cap); nothing when this
// build measures none.
std::optional<Loudness> passLoudness(const Options &options) {
  if (!loudnessAvailable())
    return std::nullopt;
  // The cap for a song that never ends: 600 seconds of frames. At 44100 Hz this is 26,460,000
  // frames.
  const uint64_t endlessFrames = 600ull * options.rate;
  // Works on a copy with no fade and no frame or loop count set, so that frameLimit measures a
  // single pass from the start.
  Options pass = options;
  pass.fadeFrames = 0;
  pass.loops.reset();
  pass.frames.reset();
  bool endless = false;
  uint64_t frames = frameLimit(player(), pass, true, endless);
  if (endless)
    frames = endlessFrames;
  Loudness loudness;
  // The measurement itself gets the untouched options and volume. Any error it returns drops the
  // loudness rather than failing --info.
  if (!measureRender(player().fileBytes(), options, options.volume, frames, loudness).empty())
    return std::nullopt;
  return loudness;
}

ModuleFacts gatherFacts(const std::string &path, const Options &options) {
  // This must run after loadForDetails has put the player at the start, since the start speed and
  // position are read from it.
  ModuleFacts facts;
  facts.path = path;
  facts.details = player().details();
  facts.length = player().duration(1, songCapSeconds);
  facts.loudness = passLoudness(options);
  facts.loop = player().loop();
  facts.startStep = options.startStep;
  // When -s or --seek moved the start, the speed is the one in force at that position. Otherwise
  // it is the module's own start speed.
  facts.startSpeed =
      options.startStep > 0 || options.seek ? player().position().speed : facts.details.startSpeed;
  // Every variant other than fc14 is labelled SMOD.
  facts.variant = facts.details.variant == Variant::fc14 ? "FC14" : "SMOD";
  facts.model = options.model;
  facts.led = options.led;
  facts.sampleRate = player().sampleRate();
  facts.damage = player().damage();
  return facts;
}

std::string samplesJson(const ModuleDetails &details) {
  std::string out = "[";
  // All ten samples are listed, including empty ones, each under its index 0 to 9.
  for (int i = 0; i < 10; ++i) {
    const SampleInfo &s = details.samples[i];
    if (i > 0)
      out += ",";
    out += "{\"number\":" + std::to_string(i) + ",\"length\":" + std::to_string(s.length) +
           ",\"repeatOffset\":" + std::to_string(s.repeatOffset) +
           ",\"repeatLength\":" + std::to_string(s.repeatLength) +
           ",\"pack\":" + (s.pack ? "true" : "false") + "}";
  }
  return out + "]";
}

std::string waveformsJson(const ModuleDetails &details) {
  std::string out = "[";
  // The 80 waveform slots are numbered as sounds 10 to 89. Slots of length 0 are skipped.
  for (int k = 0; k < 80; ++k) {
    if (details.waveformLengths[k] == 0)
      continue;
    // A size of 1 means only "[" is in the string so far, so no comma is needed before the first
    // entry.
    out += out.size() > 1 ? "," : "";
    out += "{\"number\":" + std::to_string(10 + k) +
           ",\"length\":" + std::to_string(details.waveformLengths[k]) + "}";
  }
  return out + "]";
}

std::string damageJson(const std::vector<Damage> &damage) {
  std::string out = "[";
  // A '[' at the end marks the first entry, which needs no comma before it.
  for (const Damage &d : damage)
    out += std::string(out.back() == '[' ? "" : ",") + "{\"section\":\"" + sectionName(d.section) +
           "\",\"bytesMissing\":" + std::to_string(d.bytesMissing) +
           ",\"text\":" + jsonString(d.text) + "}";
  return out + "]";
}

std::string durationJson(const SongLength &length) {
  // When the song does not end, the seconds that were checked are given instead of a length.
  if (!length.ends)
    return "{\"ends\":false,\"checkedSeconds\":" + std::to_string(songCapSeconds) + "}";
  char seconds[32];
  // Three decimals; for example, 12.3456 s becomes "12.346".
  std::snprintf(seconds, sizeof seconds, "%.3f", length.seconds());
  return "{\"ends\":true,\"ticks\":" + std::to_string(length.ticks) +
         ",\"frames\":" + std::to_string(length.frames) + ",\"seconds\":" + seconds + "}";
}

void printJson(const ModuleFacts &facts) {
  const ModuleDetails &details = facts.details;
  std::string out = "{";
  out += "\"file\":" + jsonString(facts.path);
  // A path that is not valid UTF-8 also gets its raw bytes in hex beside the escaped text.
  if (!validUtf8(facts.path))
    out += ",\"fileBytes\":\"" + hexBytes(facts.path) + "\"";
  out += ",\"variant\":" + jsonString(facts.variant);
  out += ",\"size\":" + std::to_string(details.fileSize);
  out += ",\"trackSteps\":" + std::to_string(details.trackSteps);
  out += ",\"startStep\":" + std::to_string(facts.startStep);
  out += ",\"startSpeed\":" + std::to_string(facts.startSpeed);
  out += ",\"patterns\":" + std::to_string(details.patterns);
  out += ",\"frequencySequences\":" + std::to_string(details.freqSeqs);
  out += ",\"volumeSequences\":" + std::to_string(details.volSeqs);
  out += ",\"samples\":" + samplesJson(details);
  out += ",\"waveformsInUse\":" + std::to_string(details.waveformsInUse);
  out += ",\"waveforms\":" + waveformsJson(details);
  out += ",\"damage\":" + damageJson(facts.damage);
  out += ",\"renderModel\":" + jsonString(renderModelName(facts.model));
  // The std::string keeps the + from being applied to two character pointers.
  out += std::string(",\"ledFilter\":") + (facts.led ? "true" : "false");
  out += ",\"rate\":" + std::to_string(facts.length.rate);
  out += ",\"duration\":" + durationJson(facts.length);
  out += ",\"loop\":" + loopJson(facts.loop);
  // The loudness key is left out entirely when there is no measurement.
  if (facts.loudness)
    out += ",\"loudness\":" + loudnessJson(*facts.loudness);
  // One object per line, so several modules give one JSON line each.
  out += "}\n";
  std::fputs(out.c_str(), stdout);
}

// The samples' table and the waveforms in use, ten to a line, of the text
// form.
void printSoundsText(const ModuleDetails &details) {
  std::printf("Samples:             #  length  repeat offset  repeat length  pack\n");
  for (int i = 0; i < 10; ++i) {
    const SampleInfo &s = details.samples[i];
    std::printf("                     %d  %6u  %13u  %13u  %s\n", i, s.length, s.repeatOffset,
                s.repeatLength, s.pack ? "yes" : "no");
  }
  std::printf("Waveforms in use:    %u", details.waveformsInUse);
  int shown = 0;
  // Waveforms are printed as sound:length. The first one, and every tenth one after it (shown 0,
  // 10, 20...), starts a new indented line.
  for (int k = 0; k < 80; ++k) {
    if (details.waveformLengths[k] == 0)
      continue;
    std::printf("%s%d:%u", shown % 10 == 0 ? "\n                     " : " ", 10 + k,
                details.waveformLengths[k]);
    ++shown;
  }
  std::printf("\n(lengths in words; repeat offsets in bytes; waveforms as sound number:length)\n");
}

void printText(const ModuleFacts &facts) {
  const ModuleDetails &details = facts.details;
  const SongLength &length = facts.length;
  std::printf("File:                %s\n", terminalText(facts.path).c_str());
  std::printf("Variant:             %s\n", facts.variant);
  std::printf("Size:                %u bytes\n", details.fileSize);
  std::printf("Track steps:         %u\n", details.trackSteps);
  std::printf("Start step:          %u\n", facts.startStep);
  std::printf("Start speed:         %u\n", facts.startSpeed);
  std::printf("Patterns:            %u\n", details.patterns);
  std::printf("Frequency sequences: %u\n", details.freqSeqs);
  std::printf("Volume sequences:    %u\n", details.volSeqs);
  // The LED filter is named only for models other than exact, even when --led is set.
  std::printf("Render model:        %s%s\n", renderModelName(facts.model),
              facts.led && facts.model != RenderModel::exact ? " + LED filter" : "");
  std::printf("Rate:                %u Hz\n", length.rate);
  if (length.ends)
    std::printf("Duration:            %s (%u ticks, %" PRIu64 " frames)\n",
                clockText(length.frames, true, length.rate).c_str(), length.ticks, length.frames);
  else
    std::printf("Duration:            unknown (the song does not end within %u minutes)\n",
                songCapSeconds / 60);
  std::printf("Loop:                %s\n", loopLine(facts.loop, facts.sampleRate).c_str());
  if (facts.loudness)
    std::printf("Loudness:            %s (%s)\n", loudnessLine(*facts.loudness).c_str(),
                length.ends ? "one pass" : "the first 10 minutes");
  printSoundsText(details);
  if (!facts.damage.empty())
    std::printf("Damage:              %s\n", damageText(facts.damage).c_str());
}

// Loads the module at `path` and puts it at the start the options ask for:
// 0, or the status after the message.
int loadForDetails(const std::string &path, const Options &options, bool only) {
  // A failed load's status is passed on unchanged; the message has already been printed.
  if (int status = loadModule(path, options))
    return status;
  // The start-step report is told whether this is the only module.
  if (std::string why = startStepProblem(player(), options); !why.empty())
    return reportStartStep(path, why, only);
  // A seek that cannot be made is reported here with status 1.
  if (std::string why = seekToStart(player(), options); !why.empty()) {
    std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
    return 1;
  }
  return 0;
}

} // namespace

int showDetails(const std::vector<std::string> &paths, const Options &options) {
  // With --trace and a single module, the outputs are checked against the module file before
  // anything is loaded.
  if (options.trace && paths.size() == 1) {
    if (std::string clash = filesClash(paths.front(), options); !clash.empty()) {
      std::fprintf(stderr, "fcreplay: %s\n", clash.c_str());
      return 1;
    }
  }
  int failed = 0;
  for (const std::string &path : paths) {
    // A failure keeps its status and moves on to the next module, so the last failure decides the
    // exit status.
    if (int status = loadForDetails(path, options, paths.size() == 1)) {
      failed = status;
      continue;
    }
    // Comparing addresses finds the first element even when paths repeat. Text blocks get a blank
    // line between them, while JSON lines stay adjacent.
    if (&path != &paths.front() && !options.json)
      std::printf("\n");
    const ModuleFacts facts = gatherFacts(path, options);
    if (options.json)
      printJson(facts);
    else
      printText(facts);
    if (options.trace) {
      // With several modules, --trace ends here after the first module's details, with a usage
      // error.
      if (paths.size() > 1)
        return usageError("--info --trace takes one module");
      return traceOnePass(path, options);
    }
  }
  return failed;
}

} // namespace fcreplay::cli
