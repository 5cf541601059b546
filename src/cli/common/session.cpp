// Helpers shared by playback, file renders and batches.
#include "cli/common/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/common/replayer.h"
#include "cli/common/safeText.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {
// Scales each sample of the frames that lie in the last `fade` of `total`
// frames by scale(sample, frames left, fade).
template <typename Sample, typename Scale>
void fadeFrames(Sample *frames, uint32_t count, uint64_t firstFrame, uint64_t total, uint64_t fade,
                Scale scale) {
  if (fade == 0 || total == noLimit)
    return;
  fade = std::min(fade, total);
  const uint64_t fadeStart = total - fade;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t frame = firstFrame + i;
    if (frame < fadeStart)
      continue;
    for (int side = 0; side < 2; ++side)
      frames[2 * i + side] = scale(frames[2 * i + side], total - frame, fade);
  }
}
} // namespace

void applyFade(int16_t *frames, uint32_t count, uint64_t firstFrame, uint64_t total,
               uint64_t fade) {
  fadeFrames(frames, count, firstFrame, total, fade,
             [](int16_t sample, uint64_t left, uint64_t of) {
               return static_cast<int16_t>(int64_t(sample) * int64_t(left) / int64_t(of));
             });
}

void applyFade(float *frames, uint32_t count, uint64_t firstFrame, uint64_t total, uint64_t fade) {
  fadeFrames(frames, count, firstFrame, total, fade, [](float sample, uint64_t left, uint64_t of) {
    return float(sample * (double(left) / double(of)));
  });
}

uint64_t framesThroughNextTick(const Player &player) {
  const Position at = player.position();
  const uint64_t boundary = framesOfTicks(at.ticks, player.sampleRate());
  return boundary >= at.frames ? boundary - at.frames + 1 : 1;
}

std::string seekToStart(Player &player, const Options &options) {
  if (Result rate = player.setSampleRate(options.rate); !rate)
    return rate.message;
  player.setRenderModel(options.model);
  player.setLedFilter(options.led);
  Result result;
  if (options.seek) {
    // Within what the command plays: up to the end of the -l passes (or of
    // the hour the program follows a song with no end for). Without -l the
    // song plays on, looping, for the -t asked for or for ever; the way
    // there is rendered, so it is bounded by a day of song time.
    const uint64_t target = *options.seek;
    uint64_t end = uint64_t(seekCapSeconds) * options.rate;
    const char *what = "the day of song time a seek goes into";
    if (options.loops) {
      end = uint64_t(songCapSeconds) * options.rate;
      const SongLength played = player.duration(*options.loops, songCapSeconds);
      if (played.ends)
        end = std::min(end, played.frames);
      what = "the end of the song as played";
    }
    if (target >= end)
      return "--seek " + clockText(target, true, options.rate) + " lies beyond " + what + " (" +
             clockText(end, true, options.rate) + ")";
    result = player.seekFrame(target);
  } else if (options.startStep > 0) {
    // Played into from step 0: the speed in force and the voices as they
    // ring there. A step the song never reaches within the cap gets the
    // engine's own start.
    result = player.seekStep(options.startStep);
    if (!result && result.status == Status::outOfRange && options.startStep < player.trackSteps())
      result = player.restart(options.startStep);
  }
  return result ? "" : result.message;
}

uint64_t frameLimit(const Player &player, const Options &options, bool onePass, bool &endless) {
  uint64_t limit = options.frames.value_or(noLimit);
  endless = false;
  if (options.loops || (onePass && !options.frames)) {
    // The cap bounds the whole search: an hour per pass asked for.
    const uint32_t passes = options.loops.value_or(1);
    const SongLength length = player.duration(
        passes, uint32_t(std::min<uint64_t>(uint64_t(passes) * songCapSeconds, UINT32_MAX)));
    const uint64_t at = player.position().frames;
    if (length.ends)
      limit = std::min(limit, length.frames > at ? length.frames - at : 0);
    else if (!options.frames) {
      endless = true;
      limit = uint64_t(songCapSeconds) * player.sampleRate();
    }
  }
  return limit;
}

std::string startStepProblem(const Player &player, const Options &options) {
  // Step 0 is always there (a track table shorter than one step plays step 0
  // over and over); any other start step must lie in the track table.
  const uint32_t steps = player.trackSteps();
  if (options.startStep == 0 || options.startStep < steps)
    return "";
  return "start step " + std::to_string(options.startStep) + " is beyond the track table (" +
         std::to_string(steps) + " steps; valid steps are 0 to " +
         std::to_string(steps > 0 ? steps - 1 : 0) + ")";
}

std::string startPastTheEnd(const Player &player, const Options &options, uint64_t total) {
  // -t 0 asks for nothing; that is no mistake.
  if (total != 0 || options.frames)
    return "";
  const uint32_t passes = options.loops.value_or(1);
  const SongLength length = player.duration(passes, songCapSeconds);
  const std::string start =
      options.seek ? "--seek " + clockText(*options.seek, false) : "the start point";
  return start + " lies past the end of " +
         (passes == 1 ? std::string("one pass") : std::to_string(passes) + " passes") + " (" +
         clockText(length.frames, false) +
         "); nothing to render (give more passes with -l or a length with -t)";
}

std::string moduleTitle(const std::string &path) {
  if (path == "-")
    return "stdin";
#ifdef _WIN32
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.rfind('/');
#endif
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0)
    name.resize(dot);
  return name;
}

bool readStandardInput(std::vector<uint8_t> &bytes, std::string &why) {
  bytes.clear();
  uint8_t chunk[65536];
  bool tagSeen = false;
  while (true) {
    ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (got == 0)
      break;
    if (bytes.size() + size_t(got) > maxModuleBytes) {
      why = "more than " + std::to_string(maxModuleBytes >> 20) + " MiB, which no module is";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (!tagSeen && bytes.size() >= 4) {
      if (!probe(bytes.data(), 4, 0)) {
        why = notAModule;
        return false;
      }
      tagSeen = true;
    }
  }
  if (bytes.empty()) {
    why = "no bytes to read";
    return false;
  }
  return true;
}

int loadStandardInput(std::string &why) {
  static std::vector<uint8_t> image;
  if (isatty(STDIN_FILENO)) {
    why = standardInputIsTerminal;
    return 1;
  }
  if (!readStandardInput(image, why))
    return 1;
  image.resize(image.size() + spareBytes, 0);
  return replayerOpen(true, image.data(), uint32_t(image.size()), "-");
}

std::string clockText(uint64_t frames, bool millis, uint32_t rate) {
  uint64_t ms = frames * 1000 / rate;
  char text[48];
  if (millis)
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%03" PRIu64, ms / 60000,
                  ms / 1000 % 60, ms % 1000);
  else
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, ms / 60000, ms / 1000 % 60);
  return text;
}

namespace {

// Reports a failed load. The loader has written "fcreplay: File error"
// (without a line break) for a file it could not read; the reason completes
// that line.
int reportLoadFailure(int result, const std::string &path) {
  const std::string name = terminalText(path);
  if (result == -1 && fileErrorText()[0] != '\0')
    sayError(": " + name + ": " + fileErrorText() + "\n");
  else if (result == -3)
    sayError("fcreplay: " + name + ": " + loadMessage + "\n");
  else if (result == -2)
    sayError("fcreplay: " + name + ": cannot load the file: " +
             (fileErrorText()[0] ? fileErrorText() : "not enough memory") + "\n");
  else
    sayError("fcreplay: " + name + ": " + notAModule + "\n");
  return 1;
}

} // namespace

// The damage of a module in one line: each section that reaches past the end
// of the file and by how much.
std::string damageText(const std::vector<Damage> &damage) {
  std::string text;
  for (const Damage &d : damage)
    text += (text.empty() ? "" : "; ") + d.text;
  return text;
}

// Loads the module. A truncated or damaged one plays after a warning line (a
// description of it gives the damage instead), unless --strict refuses it.
// Returns 0 or the exit status.
int loadModule(const std::string &path, const Options &options) {
  int result = 0;
  if (path == "-") {
    std::string why;
    result = loadStandardInput(why);
    if (result != 0) {
      // Read in full, but refused by the loader: say why, as for a file.
      if (why.empty())
        why = result == -2   ? "cannot load the module: not enough memory"
              : result == -3 ? loadMessage
                             : notAModule;
      sayError("fcreplay: standard input: " + why + "\n");
      return 1;
    }
  } else {
    result = replayerOpen(false, nullptr, 0, path.c_str());
  }
  if (result != 0)
    return reportLoadFailure(result, path);
  const std::vector<Damage> damage = player().damage();
  if (damage.empty())
    return 0;
  if (options.strict) {
    sayError("fcreplay: " + terminalText(path) +
             ": truncated or damaged module: " + damageText(damage) + " (refused by --strict)\n");
    return 1;
  }
  if (!options.info)
    sayError(damageWarning(path, damage));
  return 0;
}

thread_local std::string *heldMessages = nullptr;

void sayError(const std::string &text) {
  if (heldMessages != nullptr)
    *heldMessages += text;
  else
    std::fputs(text.c_str(), stderr);
}

std::string damageWarning(const std::string &path, const std::vector<Damage> &damage) {
  return "fcreplay: warning: " + terminalText(path) +
         ": truncated or damaged module: " + damageText(damage) +
         "; playing it anyway (the missing bytes play as silence)\n";
}

} // namespace fcreplay::cli
