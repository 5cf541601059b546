// The render into files: the stages every render goes through, and the
// single render of -o FILE (with its progress line, stop keys and messages)
// and --info --trace built on them.
#include "cli/render/fileRender.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <vector>

#include "cli/common/replayer.h"
#include "cli/common/safeText.h"
#include "cli/common/session.h"
#include "cli/common/terminal.h"
#include "cli/common/usage.h"
#include "cli/files/filesApart.h"
#include "cli/files/standardOutput.h"
#include "cli/render/fileBlocks.h"
#include "cli/render/loudness.h"

namespace fcreplay::cli {

void RenderFiles::abandon() {
  writer.abandon();
  stems.abandon();
  trace.abandon();
}

std::string startRender(Player &player, const Options &options, bool &badStartStep) {
  if (std::string why = startStepProblem(player, options); !why.empty()) {
    badStartStep = true;
    return why;
  }
  if (std::string why = seekToStart(player, options); !why.empty())
    return why;
  player.setMuteMask(options.muteMask);
  player.setStereo(options.stereo);
  return "";
}

std::string planLength(const Player &player, const Options &options, RenderPlan &plan) {
  bool endless = false;
  plan.total = frameLimit(player, options, true, endless);
  if (std::string why = startPastTheEnd(player, options, plan.total); !why.empty())
    return why;
  if (options.loopFile) {
    if (std::string why = loopFileSettings(player, options, plan.looped); !why.empty())
      return why;
    plan.total = plan.looped.frames;
    endless = false;
  }
  plan.endless = endless;
  return "";
}

std::string planLoudness(Player &player, const Options &options, RenderPlan &plan) {
  int volume = options.volume;
  if (std::string why =
          loudnessSettings(player, options, plan.total, volume, plan.comments, plan.loudnessNote);
      !why.empty())
    return why;
  player.setVolume(volume);
  return "";
}

std::string openRenderFiles(RenderFiles &files, const OutputTarget &target,
                            const std::string &output, const std::string &module,
                            const Options &options, RenderPlan &plan) {
  return openFileWriters(files.writer, files.stems, target, output, module, options, plan.total,
                         std::move(plan.comments), plan.looped);
}

BlocksOutcome renderBlocks(Player &player, const Options &options, uint32_t blockFrames,
                           uint64_t total, RenderFiles &files, const BlockWatch &watch) {
  FileBlocks blocks(options, blockFrames);
  for (uint64_t done = 0; done < total;) {
    if (watch.stop(done)) {
      files.abandon();
      return {BlocksEnd::stopped, ""};
    }
    // A traced render goes one tick at a time, so that every tick is seen:
    // the first frame runs tick 1, and from then on every run of a tick's
    // frames holds exactly one tick (the engine runs a tick as soon as a
    // render reaches its boundary).
    const uint64_t chunk = !files.traced ? blockFrames
                           : done == 0   ? 1
                                         : framesThroughNextTick(player);
    auto count = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - done));
    blocks.render(player, count);
    if (std::string error = files.trace.record(player); !error.empty()) {
      files.abandon();
      return {BlocksEnd::traceFailed, error};
    }
    if (std::string error =
            blocks.write(files.writer, files.stems, count, done, total, options.fadeFrames);
        !error.empty()) {
      files.abandon();
      return {BlocksEnd::writeFailed, error};
    }
    done += count;
    if (watch.written)
      watch.written(count);
  }
  return {};
}

std::string finishAudioFiles(RenderFiles &files, const Options &options) {
  std::string error = files.writer.finish();
  if (error.empty() && options.stems)
    error = files.stems.finish();
  return error;
}

std::string filesClash(const std::string &path, const Options &options) {
  std::vector<RunFile> outputs;
  if (options.output)
    outputs.push_back({*options.output, *options.output == "-" ? 1 : -1, "the audio output"});
  if (options.trace)
    outputs.push_back({*options.trace,
                       options.trace->empty()  ? 2
                       : *options.trace == "-" ? 1
                                               : -1,
                       "the trace"});
  return checkFilesApart(outputs, {{path, path == "-" ? 0 : -1, "the module being rendered"}});
}

namespace {

using Clock = std::chrono::steady_clock;

void printError(const std::string &error) { std::fprintf(stderr, "fcreplay: %s\n", error.c_str()); }

void sayAbout(const std::string &path, const std::string &why) {
  std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
}

// The progress line of a file render: how far, how fast, and the time left
// at that speed, `elapsed` after its start.
void drawRenderProgress(FILE *messages, uint64_t done, uint64_t total, uint32_t rate,
                        Clock::duration elapsed) {
  char text[128];
  int shown =
      std::snprintf(text, sizeof text, "%3u%%  %s / %s", unsigned(done * 100 / total),
                    clockText(done, false, rate).c_str(), clockText(total, false, rate).c_str());
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > 0.2 && done > 0 && shown > 0 && size_t(shown) < sizeof text) {
    const double speed = double(done) / seconds; // frames per second
    shown +=
        std::snprintf(text + shown, sizeof text - size_t(shown), "  %.0fx  %s left", speed / rate,
                      clockText(uint64_t(double(total - done) / speed * rate), false).c_str());
  }
  std::fprintf(messages, "\r%s%s", text, lineEnd(size_t(std::max(shown, 0))).c_str());
  std::fflush(messages);
}

// What a single render's user sees and does while it runs: the progress
// line on a terminal, redrawn a few times a second and cleared at the end,
// and the stop requests (a stop signal, or Escape and q on a terminal).
class RenderWatch {
public:
  RenderWatch(FILE *messages, bool keyboard, bool progress, uint32_t rate)
      : messages_(messages), keys_(keyboard), progress_(progress), rate_(rate) {}

  void begin(uint64_t total) {
    total_ = total;
    start_ = lastDrawn_ = Clock::now();
  }
  // Before each block: the progress line, the keys; true to stop.
  bool between(uint64_t done) {
    if (progress_ && Clock::now() - lastDrawn_ > std::chrono::milliseconds(100)) {
      lastDrawn_ = Clock::now();
      drawn_ = true;
      drawRenderProgress(messages_, done, total_, rate_, lastDrawn_ - start_);
    }
    if (keys_.isTerminal())
      for (Key key : keys_.poll(0))
        stopKey_ = stopKey_ || key == Key::quit;
    return KeyInput::stopSignalled() || stopKey_;
  }
  bool stopKey() const { return stopKey_; }
  // Clears a progress line drawn, so that a message starts on a line of its
  // own.
  void clear() {
    if (drawn_)
      clearLine();
  }
  // The end of the blocks: the progress line's place cleared.
  void end() {
    if (progress_)
      clearLine();
  }

private:
  void clearLine() {
    std::fputs(("\r" + lineEnd(0)).c_str(), messages_);
    std::fflush(messages_);
  }

  FILE *messages_;
  KeyInput keys_;
  bool progress_;
  uint32_t rate_;
  uint64_t total_ = 0;
  bool drawn_ = false;
  bool stopKey_ = false;
  Clock::time_point start_, lastDrawn_;
};

// A render that failed writing: its files abandoned, and why (a stop
// request, a pipe whose reader has gone, or the failure). Returns 1.
int failRender(RenderFiles &files, RenderWatch &watch, const Options &options,
               const std::string &why) {
  files.abandon();
  watch.clear();
  if (KeyInput::stopSignalled())
    std::fprintf(stderr, "fcreplay: interrupted; %s not written\n",
                 terminalText(*options.output).c_str());
  else if (files.writer.brokenPipe())
    endByBrokenPipe();
  else
    printError(why);
  return 1;
}

// The length of a single render, with the warnings about it. 0, or 1 after
// the message.
int singleLength(const std::string &path, const Options &options, RenderPlan &plan) {
  if (std::string why = planLength(player(), options, plan); !why.empty()) {
    sayAbout(path, why);
    return 1;
  }
  if (!plan.looped.note.empty() && !options.quiet)
    std::fprintf(stderr, "fcreplay: warning: %s: %s\n", terminalText(path).c_str(),
                 plan.looped.note.c_str());
  if (plan.endless && !options.quiet)
    std::fprintf(stderr,
                 "fcreplay: %s: the song does not come to an end within %u minutes; "
                 "rendering %u minutes (use -t to choose a length)\n",
                 terminalText(path).c_str(), songCapSeconds / 60, songCapSeconds / 60);
  return 0;
}

// The loudness of a single render, with its note. 0, or 1 after the message.
int singleLoudness(const std::string &path, const Options &options, RenderPlan &plan,
                   FILE *messages) {
  if (std::string why = planLoudness(player(), options, plan); !why.empty()) {
    sayAbout(path, why);
    return 1;
  }
  if (!plan.loudnessNote.empty() && !options.quiet)
    std::fprintf(messages, "Loudness: %s\n", plan.loudnessNote.c_str());
  return 0;
}

// The audio files and the trace of a single render opened, then announced
// (a refused output or module says so alone). 0, or 1 after the message.
int openSingleFiles(const std::string &path, const Options &options, const OutputTarget &target,
                    RenderPlan &plan, RenderFiles &files, FILE *messages) {
  if (std::string error = openRenderFiles(files, target, *options.output, path, options, plan);
      !error.empty()) {
    printError(error);
    return 1;
  }
  if (options.trace) {
    files.traced = true;
    if (std::string error = files.trace.open(*options.trace, path, options.force); !error.empty()) {
      files.abandon();
      printError(error);
      return 1;
    }
  }
  if (!options.quiet) {
    std::fprintf(messages, "Rendering %s to %s...\n", terminalText(path).c_str(),
                 outputName(*options.output).c_str());
    std::fflush(messages);
  }
  return 0;
}

// The blocks of a single render, in 64 KiB (a pipe's whole buffer at a
// time) or one tick each with --trace. 0, or 1 after the message.
int writeSingleBlocks(const Options &options, uint64_t total, RenderFiles &files,
                      RenderWatch &watch) {
  constexpr uint32_t blockFrames = 16384;
  watch.begin(total);
  const BlocksOutcome outcome =
      renderBlocks(player(), options, blockFrames, total, files,
                   {[&](uint64_t done) { return watch.between(done); }, nullptr});
  switch (outcome.end) {
  case BlocksEnd::done:
    return 0;
  case BlocksEnd::stopped:
    watch.clear();
    std::fprintf(stderr, "fcreplay: %s; %s not written\n",
                 watch.stopKey() ? "stopped" : "interrupted",
                 terminalText(*options.output).c_str());
    return 1;
  case BlocksEnd::traceFailed:
    watch.clear();
    printError(outcome.error);
    return 1;
  case BlocksEnd::writeFailed:
    break;
  }
  return failRender(files, watch, options, outcome.error);
}

// The commit of a single render: the files finished, the trace finished,
// what was written said. The exit status.
int commitSingle(const Options &options, uint64_t total, RenderFiles &files, RenderWatch &watch,
                 FILE *messages) {
  watch.end();
  if (std::string error = finishAudioFiles(files, options); !error.empty())
    return failRender(files, watch, options, error);
  if (std::string error = files.trace.finish(); !error.empty()) {
    printError(error);
    return 1;
  }
  if (!options.quiet && options.format != FileFormat::raw)
    std::fprintf(messages, "Wrote %s%s: %s (%" PRIu64 " frames)\n",
                 terminalText(*options.output).c_str(),
                 options.stems ? (" and " + terminalText(stemPath(*options.output, 0)) + " to " +
                                  terminalText(stemPath(*options.output, 3)))
                                     .c_str()
                               : "",
                 clockText(total, true, options.rate).c_str(), total);
  return 0;
}

// The single render of the module in the program's player, from its start:
// source, files, blocks, commit.
int renderToFile(const std::string &path, const Options &options, FILE *messages) {
  OutputTarget target;
  if (options.format != FileFormat::raw) {
    if (std::string refused = checkOutputTarget(*options.output, path, options.force, target);
        !refused.empty()) {
      printError(refused);
      return 1;
    }
  }
  RenderPlan plan;
  if (singleLength(path, options, plan) != 0)
    return 1;
  // On a terminal, Escape and q stop the render as Ctrl-C does.
  RenderWatch watch(messages, path != "-" && isatty(STDIN_FILENO) != 0,
                    !options.quiet && isatty(fileno(messages)), options.rate);
  if (singleLoudness(path, options, plan, messages) != 0)
    return 1;
  RenderFiles files;
  if (openSingleFiles(path, options, target, plan, files, messages) != 0)
    return 1;
  if (writeSingleBlocks(options, plan.total, files, watch) != 0)
    return 1;
  return commitSingle(options, plan.total, files, watch, messages);
}

} // namespace

int renderFile(const std::string &path, const Options &options, FILE *messages) {
  // -n: a file from an earlier run stays, and nothing is rendered.
  if (struct stat existing{};
      options.skipExisting && stat(options.output->c_str(), &existing) == 0) {
    if (!options.quiet)
      std::fprintf(messages, "Left %s as it is: it exists (-n)\n",
                   terminalText(*options.output).c_str());
    return 0;
  }
  if (std::string clash = filesClash(path, options); !clash.empty()) {
    printError(clash);
    return 1;
  }
  if (int status = loadModule(path, options))
    return status;
  bool badStartStep = false;
  if (std::string why = startRender(player(), options, badStartStep); !why.empty()) {
    if (badStartStep)
      return reportStartStep(path, why, true);
    sayAbout(path, why);
    return 1;
  }
  player().setVolume(options.volume);
  return renderToFile(path, options, messages);
}

int traceOnePass(const std::string &path, const Options &options) {
  TickTrace trace;
  std::string error = trace.open(*options.trace, path, options.force);
  if (!error.empty()) {
    printError(error);
    return 1;
  }
  const SongLength pass = player().durationFromStart(1, songCapSeconds);
  const uint32_t ticks = pass.ends ? pass.ticks : songCapSeconds * ticksPerSecond;
  KeyInput signals(false);
  std::vector<int16_t> scratch(2 * (maxSampleRate / ticksPerSecond + 2));
  // One tick per render, as in a traced file render.
  for (bool first = true; player().position().ticks < ticks; first = false) {
    if (KeyInput::stopSignalled()) {
      trace.abandon();
      std::fputs("fcreplay: interrupted\n", stderr);
      return 1;
    }
    player().render(scratch.data(), first ? 1 : framesThroughNextTick(player()));
    error = trace.record(player());
    if (!error.empty()) {
      trace.abandon();
      printError(error);
      return 1;
    }
  }
  error = trace.finish();
  if (!error.empty()) {
    printError(error);
    return 1;
  }
  return 0;
}

} // namespace fcreplay::cli
