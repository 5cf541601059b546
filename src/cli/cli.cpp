// The fcreplay program: prints its messages, loads the module, then plays it
// through the sound output until Escape (or a limit), or renders it to a
// file, or prints its details.
#include "cli/cli.h"
#include "cli/common/replayer.h"
#include "cli/common/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/commandLine.h"
#include "cli/common/playlistFile.h"
#include "cli/common/safeText.h"
#include "cli/common/terminal.h"
#include "cli/files/filesApart.h"
#include "cli/files/outputTarget.h"
#include "cli/files/standardOutput.h"
#include "cli/files/writer.h"
#include "cli/play/playlist.h"
#include "cli/play/soundOut.h"
#include "cli/render/batch.h"
#include "cli/render/fileBlocks.h"
#include "cli/render/loopFile.h"
#include "cli/render/loudness.h"
#include "cli/render/sampleExport.h"
#include "cli/render/stemFiles.h"
#include "cli/render/textCommands.h"
#include "cli/render/tickTrace.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {

constexpr const char *defaultModule = "slipstream2.fc";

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

// The name of an output for messages.
std::string outputName(const std::string &output) {
  return output == "-" ? "standard output" : terminalText(output);
}

int usageError(const std::string &message) {
  std::fprintf(stderr, "fcreplay: %s\nTry 'fcreplay --help' for more information.\n",
               terminalText(message).c_str());
  return 2;
}

// The loudness of one pass from the start as the options play it (the first
// ten minutes of a song that does not end within the cap); nothing when this
// build measures none.
std::optional<Loudness> passLoudness(const Options &options) {
  if (!loudnessAvailable())
    return std::nullopt;
  const uint64_t endlessFrames = 600ull * options.rate;
  Options pass = options;
  pass.fadeFrames = 0;
  pass.loops.reset();
  pass.frames.reset();
  bool endless = false;
  uint64_t frames = frameLimit(player(), pass, true, endless);
  if (endless)
    frames = endlessFrames;
  Loudness loudness;
  if (!measureRender(player().fileBytes(), options, options.volume, frames, loudness).empty())
    return std::nullopt;
  return loudness;
}

void printInfo(const std::string &path, const Options &options) {
  const ModuleDetails details = player().details();
  const SongLength length = player().duration(1, songCapSeconds);
  const std::optional<Loudness> loudness = passLoudness(options);
  const SongLoop loop = player().loop();
  // After -s: the speed in force where the song reaches the step.
  const uint32_t startSpeed =
      options.startStep > 0 || options.seek ? player().position().speed : details.startSpeed;
  const char *variant = details.variant == Variant::fc14 ? "FC14" : "SMOD";
  if (options.json) {
    std::string out = "{";
    out += "\"file\":" + jsonString(path);
    if (!validUtf8(path))
      out += ",\"fileBytes\":\"" + hexBytes(path) + "\"";
    out += ",\"variant\":" + jsonString(variant);
    out += ",\"size\":" + std::to_string(details.fileSize);
    out += ",\"trackSteps\":" + std::to_string(details.trackSteps);
    out += ",\"startStep\":" + std::to_string(options.startStep);
    out += ",\"startSpeed\":" + std::to_string(startSpeed);
    out += ",\"patterns\":" + std::to_string(details.patterns);
    out += ",\"frequencySequences\":" + std::to_string(details.freqSeqs);
    out += ",\"volumeSequences\":" + std::to_string(details.volSeqs);
    out += ",\"samples\":[";
    for (int i = 0; i < 10; ++i) {
      const SampleInfo &s = details.samples[i];
      if (i > 0)
        out += ",";
      out += "{\"number\":" + std::to_string(i) + ",\"length\":" + std::to_string(s.length) +
             ",\"repeatOffset\":" + std::to_string(s.repeatOffset) +
             ",\"repeatLength\":" + std::to_string(s.repeatLength) +
             ",\"pack\":" + (s.pack ? "true" : "false") + "}";
    }
    out += "],\"waveformsInUse\":" + std::to_string(details.waveformsInUse);
    out += ",\"waveforms\":[";
    bool first = true;
    for (int k = 0; k < 80; ++k) {
      if (details.waveformLengths[k] == 0)
        continue;
      out += first ? "" : ",";
      first = false;
      out += "{\"number\":" + std::to_string(10 + k) +
             ",\"length\":" + std::to_string(details.waveformLengths[k]) + "}";
    }
    out += "],\"damage\":[";
    for (const Damage &d : player().damage())
      out += std::string(out.back() == '[' ? "" : ",") + "{\"section\":\"" +
             sectionName(d.section) + "\",\"bytesMissing\":" + std::to_string(d.bytesMissing) +
             ",\"text\":" + jsonString(d.text) + "}";
    out += "],\"renderModel\":" + jsonString(renderModelName(options.model));
    out += std::string(",\"ledFilter\":") + (options.led ? "true" : "false");
    out += ",\"rate\":" + std::to_string(length.rate);
    out += ",\"duration\":";
    if (length.ends) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", length.seconds());
      out += "{\"ends\":true,\"ticks\":" + std::to_string(length.ticks) +
             ",\"frames\":" + std::to_string(length.frames) + ",\"seconds\":" + seconds + "}";
    } else {
      out += "{\"ends\":false,\"checkedSeconds\":" + std::to_string(songCapSeconds) + "}";
    }
    out += ",\"loop\":" + loopJson(loop);
    if (loudness)
      out += ",\"loudness\":" + loudnessJson(*loudness);
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    return;
  }
  std::printf("File:                %s\n", terminalText(path).c_str());
  std::printf("Variant:             %s\n", variant);
  std::printf("Size:                %u bytes\n", details.fileSize);
  std::printf("Track steps:         %u\n", details.trackSteps);
  std::printf("Start step:          %u\n", options.startStep);
  std::printf("Start speed:         %u\n", startSpeed);
  std::printf("Patterns:            %u\n", details.patterns);
  std::printf("Frequency sequences: %u\n", details.freqSeqs);
  std::printf("Volume sequences:    %u\n", details.volSeqs);
  std::printf("Render model:        %s%s\n", renderModelName(options.model),
              options.led && options.model != RenderModel::exact ? " + LED filter" : "");
  std::printf("Rate:                %u Hz\n", length.rate);
  if (length.ends)
    std::printf("Duration:            %s (%u ticks, %" PRIu64 " frames)\n",
                clockText(length.frames, true, length.rate).c_str(), length.ticks, length.frames);
  else
    std::printf("Duration:            unknown (the song does not end within %u minutes)\n",
                songCapSeconds / 60);
  std::printf("Loop:                %s\n", loopLine(loop, player().sampleRate()).c_str());
  if (loudness)
    std::printf("Loudness:            %s (%s)\n", loudnessLine(*loudness).c_str(),
                length.ends ? "one pass" : "the first 10 minutes");
  std::printf("Samples:             #  length  repeat offset  repeat length  pack\n");
  for (int i = 0; i < 10; ++i) {
    const SampleInfo &s = details.samples[i];
    std::printf("                     %d  %6u  %13u  %13u  %s\n", i, s.length, s.repeatOffset,
                s.repeatLength, s.pack ? "yes" : "no");
  }
  std::printf("Waveforms in use:    %u", details.waveformsInUse);
  int shown = 0;
  for (int k = 0; k < 80; ++k) {
    if (details.waveformLengths[k] == 0)
      continue;
    std::printf("%s%d:%u", shown % 10 == 0 ? "\n                     " : " ", 10 + k,
                details.waveformLengths[k]);
    ++shown;
  }
  std::printf("\n(lengths in words; repeat offsets in bytes; waveforms as sound number:length)\n");
  if (const std::vector<Damage> damage = player().damage(); !damage.empty())
    std::printf("Damage:              %s\n", damageText(damage).c_str());
}

// The length of a file render from the player's position: -t, -l, one
// pass, or the intro and one loop of --loop-file (whose comments and loop go
// to `looped`), with the warnings about it. 0, or 1 after the message.
int renderLength(const std::string &path, const Options &options, uint64_t &total,
                 LoopFileSettings &looped) {
  bool endless = false;
  total = frameLimit(player(), options, true, endless);
  if (std::string why = startPastTheEnd(player(), options, total); !why.empty()) {
    std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
    return 1;
  }
  if (options.loopFile) {
    if (std::string why = loopFileSettings(player(), options, looped); !why.empty()) {
      std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
      return 1;
    }
    total = looped.frames;
    endless = false;
    if (!looped.note.empty() && !options.quiet)
      std::fprintf(stderr, "fcreplay: warning: %s: %s\n", terminalText(path).c_str(),
                   looped.note.c_str());
  }
  if (endless && !options.quiet)
    std::fprintf(stderr,
                 "fcreplay: %s: the song does not come to an end within %u minutes; "
                 "rendering %u minutes (use -t to choose a length)\n",
                 terminalText(path).c_str(), songCapSeconds / 60, songCapSeconds / 60);
  return 0;
}

// The progress line of a file render: how far, how fast, and the time left
// at that speed, `elapsed` after its start.
void drawRenderProgress(FILE *messages, uint64_t done, uint64_t total, uint32_t rate,
                        std::chrono::steady_clock::duration elapsed) {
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

int renderToFile(const std::string &path, const Options &options, FILE *messages) {
  OutputTarget target;
  if (options.format != FileFormat::raw) {
    if (std::string refused = checkOutputTarget(*options.output, path, options.force, target);
        !refused.empty()) {
      std::fprintf(stderr, "fcreplay: %s\n", refused.c_str());
      return 1;
    }
  }
  uint64_t total = 0;
  LoopFileSettings looped;
  if (renderLength(path, options, total, looped) != 0)
    return 1;
  // On a terminal, Escape and q stop the render as Ctrl-C does.
  KeyInput keys(path != "-" && isatty(STDIN_FILENO) != 0);
  int volume = options.volume;
  Comments comments;
  std::string note;
  if (std::string why = loudnessSettings(player(), options, total, volume, comments, note);
      !why.empty()) {
    std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
    return 1;
  }
  player().setVolume(volume);
  if (!note.empty() && !options.quiet)
    std::fprintf(messages, "Loudness: %s\n", note.c_str());
  AudioWriter writer;
  StemFiles stemFiles;
  std::string error = openFileWriters(writer, stemFiles, target, *options.output, path, options,
                                      total, std::move(comments), looped);
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
    return 1;
  }
  // Progress on a terminal, redrawn a few times a second and cleared at the end.
  const bool progress = !options.quiet && isatty(fileno(messages));
  bool drawn = false;
  // Clears the progress line, so that a message starts on a line of its own.
  auto clearProgress = [&] {
    if (drawn) {
      std::fputs(("\r" + lineEnd(0)).c_str(), messages);
      std::fflush(messages);
    }
  };
  // A stop request, a pipe whose reader has gone, or a failure.
  auto fail = [&](const std::string &why) {
    writer.abandon();
    stemFiles.abandon();
    clearProgress();
    if (KeyInput::stopSignalled())
      std::fprintf(stderr, "fcreplay: interrupted; %s not written\n",
                   terminalText(*options.output).c_str());
    else if (writer.brokenPipe())
      endByBrokenPipe();
    else
      std::fprintf(stderr, "fcreplay: %s\n", why.c_str());
    return 1;
  };
  TickTrace trace;
  if (options.trace) {
    error = trace.open(*options.trace, path, options.force);
    if (!error.empty()) {
      writer.abandon();
      stemFiles.abandon();
      std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
      return 1;
    }
  }
  // Announced once the file is open: a refused output or module says so
  // alone.
  if (!options.quiet) {
    std::fprintf(messages, "Rendering %s to %s...\n", terminalText(path).c_str(),
                 outputName(*options.output).c_str());
    std::fflush(messages);
  }
  // A traced render goes one tick at a time, so that every tick is seen: the
  // first frame runs tick 1, and from then on every run of a tick's frames
  // holds exactly one tick (the engine runs a tick as soon as a render
  // reaches its boundary).
  // Otherwise blocks of 64 KiB, a pipe's whole buffer at a time.
  constexpr uint32_t blockFrames = 16384;
  FileBlocks blocks(options, blockFrames);
  uint64_t done = 0;
  const auto renderStart = std::chrono::steady_clock::now();
  auto lastDrawn = renderStart;
  bool stopKey = false;
  while (done < total) {
    if (progress && std::chrono::steady_clock::now() - lastDrawn > std::chrono::milliseconds(100)) {
      lastDrawn = std::chrono::steady_clock::now();
      drawn = true;
      drawRenderProgress(messages, done, total, options.rate, lastDrawn - renderStart);
    }
    if (keys.isTerminal())
      for (Key key : keys.poll(0))
        stopKey = stopKey || key == Key::quit;
    if (KeyInput::stopSignalled() || stopKey) {
      writer.abandon();
      stemFiles.abandon();
      trace.abandon();
      clearProgress();
      std::fprintf(stderr, "fcreplay: %s; %s not written\n", stopKey ? "stopped" : "interrupted",
                   terminalText(*options.output).c_str());
      return 1;
    }
    const uint64_t chunk = !options.trace ? blockFrames
                           : done == 0    ? 1
                                          : framesThroughNextTick(player());
    auto count = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - done));
    blocks.render(player(), count);
    error = trace.record(player());
    if (!error.empty()) {
      writer.abandon();
      stemFiles.abandon();
      trace.abandon();
      clearProgress();
      std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
      return 1;
    }
    error = blocks.write(writer, stemFiles, count, done, total, options.fadeFrames);
    if (!error.empty()) {
      trace.abandon();
      return fail(error);
    }
    done += count;
  }
  if (progress) {
    std::fputs(("\r" + lineEnd(0)).c_str(), messages);
    std::fflush(messages);
  }
  error = writer.finish();
  if (error.empty() && options.stems)
    error = stemFiles.finish();
  if (!error.empty()) {
    trace.abandon();
    return fail(error);
  }
  error = trace.finish();
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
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

// --info --trace: the ticks of one pass from the start, rendered and thrown
// away.
int traceOnePass(const std::string &path, const Options &options) {
  TickTrace trace;
  std::string error = trace.open(*options.trace, path, options.force);
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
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
      std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
      return 1;
    }
  }
  error = trace.finish();
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// A start step outside the track table: a usage mistake when the module is
// the only one (status 2), else one line for that module (status 1).
int reportStartStep(const std::string &path, const std::string &why, bool only) {
  if (only)
    return usageError(path + ": " + why);
  std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
  return 1;
}

// The files a render or a trace writes, checked against each other and the
// module before anything is read or written: "" or why they clash.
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

} // namespace

int runCommand(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "fcreplay";
  ParseResult parsed = parseOptions(argc, argv);
  if (!parsed.error.empty())
    return usageError(parsed.error);
  const Options &options = parsed.options;
  if (!options.quiet)
    for (const std::string &note : parsed.notes)
      std::fprintf(stderr, "fcreplay: %s\n", note.c_str());
  if (options.help) {
    std::fputs(helpText(program).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("fcreplay %s\n", versionString());
    return 0;
  }
  if (options.dump || options.build) {
    if (options.modules.size() != 1)
      return usageError(options.dump ? "--dump takes one module file"
                                     : "--build takes one text file");
    const CommandOptions files{options.modules.front(), options.output.value_or(""), options.force};
    return options.dump ? runDump(files) : runBuild(files);
  }
  if (options.listDevices)
    return soundListDevices();
  if (options.samples) {
    if (options.modules.size() != 1)
      return usageError("--samples takes one module");
    if (options.output || options.info)
      return usageError("--samples writes sample files only; leave out -o and --info");
    const std::string &path = options.modules.front();
    if (int status = loadModule(path, options))
      return status;
    return exportSamples(player(), path, *options.samples, options);
  }
  const bool rendering = options.output.has_value();
  // Raw PCM on a terminal would fill the screen with noise: refused unless
  // forced, as compressors do.
  if (rendering && *options.output == "-" && isatty(STDOUT_FILENO) && !options.force) {
    std::fputs("fcreplay: standard output is a terminal: raw PCM is not written to it; "
               "send it to a file or a program (-o - > FILE, -o - | PROGRAM), or force it "
               "with -f\n",
               stderr);
    return 1;
  }
  // Raw PCM goes to standard output, so the messages go to standard error.
  FILE *messages = rendering && options.format == FileFormat::raw ? stderr : stdout;

  // Playlist files stand for their entries; one that cannot be read counts
  // as a module that could not be loaded.
  bool listFailed = false;
  std::vector<std::string> paths = expandPlaylists(options.modules, listFailed);
  auto withLists = [&](int status) { return status == 0 && listFailed ? 1 : status; };
  if (paths.empty() && !options.modules.empty()) {
    std::fputs("fcreplay: the playlists name no module to play\n", stderr);
    return 1;
  }
  if (paths.empty()) {
    // The original front end's note, where its default module is at hand;
    // without it, the usage summary.
    if (access(defaultModule, F_OK) != 0) {
      std::fprintf(stderr,
                   "Usage: %s [OPTION]... [MODULE]...\n"
                   "Try 'fcreplay --help' for more information.\n",
                   program);
      return 2;
    }
    if (!options.quiet && !options.info) {
      std::fprintf(messages, "usage ::\n%s [FC_MODULE.smod/fc]\n\n", program);
      std::fprintf(messages, "%s\n",
                   "as you didn't provide any fc filename now\nI'm going to use "
                   "\"slipstream2.fc\" for you ;)\n\n");
    }
    paths.push_back(defaultModule);
  }
  if (options.seek && options.startGiven)
    return usageError("--seek and -s both choose where to start; give one of them");
  if (std::count(paths.begin(), paths.end(), std::string("-")) > 1)
    return usageError("standard input (-) can be read only once");

  const bool batch = rendering && isBatchOutput(*options.output);
  if (options.formatGiven && !batch)
    return usageError(rendering ? "--format applies to -o FOLDER/; a single file's format comes "
                                  "from its name's ending"
                                : "--format applies to -o FOLDER/");
  if (batch)
    return withLists(renderBatch(paths, options));
  if (rendering && paths.size() > 1)
    return usageError("several modules are rendered into a folder: give -o FOLDER/");

  if (options.info && options.trace && paths.size() == 1) {
    if (std::string clash = filesClash(paths.front(), options); !clash.empty()) {
      std::fprintf(stderr, "fcreplay: %s\n", clash.c_str());
      return 1;
    }
  }
  if (options.info) {
    int failed = 0;
    for (const std::string &path : paths) {
      if (int status = loadModule(path, options)) {
        failed = status;
        continue;
      }
      if (std::string why = startStepProblem(player(), options); !why.empty()) {
        failed = reportStartStep(path, why, paths.size() == 1);
        continue;
      }
      if (std::string why = seekToStart(player(), options); !why.empty()) {
        std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
        failed = 1;
        continue;
      }
      if (&path != &paths.front() && !options.json)
        std::printf("\n");
      printInfo(path, options);
      if (options.trace) {
        if (paths.size() > 1)
          return usageError("--info --trace takes one module");
        return traceOnePass(path, options);
      }
    }
    return withLists(failed);
  }

  if (options.shuffle && paths.size() > 1) {
    std::random_device seed;
    std::shuffle(paths.begin(), paths.end(), std::mt19937(seed()));
  }
  if (!rendering)
    return withLists(playModules(paths, options));

  const std::string &path = paths.front();
  // -n: a file from an earlier run stays, and nothing is rendered.
  if (struct stat existing{};
      options.skipExisting && stat(options.output->c_str(), &existing) == 0) {
    if (!options.quiet)
      std::fprintf(messages, "Left %s as it is: it exists (-n)\n",
                   terminalText(*options.output).c_str());
    return withLists(0);
  }
  if (std::string clash = filesClash(path, options); !clash.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", clash.c_str());
    return 1;
  }
  if (int status = loadModule(path, options))
    return status;
  if (std::string why = startStepProblem(player(), options); !why.empty())
    return reportStartStep(path, why, true);
  if (std::string why = seekToStart(player(), options); !why.empty()) {
    std::fprintf(stderr, "fcreplay: %s: %s\n", terminalText(path).c_str(), why.c_str());
    return 1;
  }
  player().setMuteMask(options.muteMask);
  player().setStereo(options.stereo);
  player().setVolume(options.volume);
  return withLists(renderToFile(path, options, messages));
}

// Every output the program writes is checked, standard output last.
int run(int argc, char **argv) {
  ignoreBrokenPipe();
  return checkStandardOutput(runCommand(argc, argv));
}

} // namespace fcreplay::cli
