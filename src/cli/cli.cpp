// The fcreplay program: prints its messages, loads the module, then plays it
// through the sound output until Escape (or a limit), or renders it to a
// file, or prints its details.
#include "cli/cli.h"
#include "cli/replayer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/patternView.h"
#include "cli/soundOut.h"
#include "cli/terminal.h"
#include "cli/tickTrace.h"
#include "cli/writer.h"
#include "fcreplay/fcreplay.hpp"
#include "text/textCommands.h"

namespace fcreplay::cli {

namespace {

constexpr const char *defaultModule = "slipstream2.fc";
constexpr uint32_t songCapSeconds = 3600;
constexpr uint64_t noLimit = UINT64_MAX;

// Time as m:ss.mmm.
std::string clockText(uint64_t frames, bool millis = true) {
  uint64_t ms = frames * 1000 / sampleRate;
  char text[48];
  if (millis)
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%03" PRIu64, ms / 60000,
                  ms / 1000 % 60, ms % 1000);
  else
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, ms / 60000, ms / 1000 % 60);
  return text;
}

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

// Reports a failed load. The loader has written "File error" (without a line
// break) for a file it could not read; the reason completes that line.
int reportLoadFailure(int result, const std::string &path) {
  if (result == -1 && fileErrorText()[0] != '\0')
    std::fprintf(stderr, ": %s: %s\n", path.c_str(), fileErrorText());
  else if (result == -2)
    std::fprintf(stderr, "fcreplay: %s: cannot load the file: %s\n", path.c_str(),
                 fileErrorText()[0] ? fileErrorText() : "not enough memory");
  else
    std::fprintf(stderr, "fcreplay: %s: not a Future Composer module (neither SMOD nor FC14)\n",
                 path.c_str());
  return 1;
}

// Loads the module; a truncated or damaged file is refused unless --lenient.
// Returns 0 or the exit status.
int loadModule(const std::string &path, const Options &options) {
  int result = replayerOpen(false, nullptr, 0, path.c_str());
  if (result != 0)
    return reportLoadFailure(result, path);
  if (!options.lenient) {
    const std::vector<Damage> damage = player().damage();
    if (!damage.empty()) {
      std::fprintf(stderr,
                   "fcreplay: %s: truncated or damaged module: %s (--lenient plays it anyway)\n",
                   path.c_str(), damage.front().text.c_str());
      return 1;
    }
  }
  return 0;
}

int usageError(const std::string &message) {
  std::fprintf(stderr, "fcreplay: %s\nTry 'fcreplay --help' for more information.\n",
               message.c_str());
  return 2;
}

void printInfo(const std::string &path, const Options &options) {
  const ModuleDetails details = player().details();
  const SongLength length = player().durationFromStart(1, songCapSeconds);
  const char *variant = details.variant == Variant::fc14 ? "FC14" : "SMOD";
  if (options.json) {
    std::string out = "{";
    out += "\"file\":" + jsonString(path);
    out += ",\"variant\":" + jsonString(variant);
    out += ",\"size\":" + std::to_string(details.fileSize);
    out += ",\"trackSteps\":" + std::to_string(details.trackSteps);
    out += ",\"startStep\":" + std::to_string(options.startStep);
    out += ",\"startSpeed\":" + std::to_string(details.startSpeed);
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
    out += "],\"duration\":";
    if (length.ends) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", length.seconds());
      out += "{\"ends\":true,\"ticks\":" + std::to_string(length.ticks) +
             ",\"frames\":" + std::to_string(length.frames) + ",\"seconds\":" + seconds + "}";
    } else {
      out += "{\"ends\":false,\"checkedSeconds\":" + std::to_string(songCapSeconds) + "}";
    }
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    return;
  }
  std::printf("File:                %s\n", path.c_str());
  std::printf("Variant:             %s\n", variant);
  std::printf("Size:                %u bytes\n", details.fileSize);
  std::printf("Track steps:         %u\n", details.trackSteps);
  std::printf("Start step:          %u\n", options.startStep);
  std::printf("Start speed:         %u\n", details.startSpeed);
  std::printf("Patterns:            %u\n", details.patterns);
  std::printf("Frequency sequences: %u\n", details.freqSeqs);
  std::printf("Volume sequences:    %u\n", details.volSeqs);
  if (length.ends)
    std::printf("Duration:            %s (%u ticks, %" PRIu64 " frames)\n",
                clockText(length.frames).c_str(), length.ticks, length.frames);
  else
    std::printf("Duration:            unknown (the song does not end within %u minutes)\n",
                songCapSeconds / 60);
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
}

// The number of frames to produce, from -t and -l; noLimit when unbounded.
uint64_t frameLimit(const Options &options, bool fileRender, bool &endless) {
  uint64_t limit = options.frames.value_or(noLimit);
  endless = false;
  if (options.loops || (fileRender && !options.frames)) {
    SongLength length = player().durationFromStart(options.loops.value_or(1), songCapSeconds);
    if (length.ends)
      limit = std::min(limit, length.frames);
    else if (!options.frames) {
      endless = true;
      limit = uint64_t(songCapSeconds) * sampleRate;
    }
  }
  return limit;
}

// Linear fade over the last `fade` frames of `total`: frame i gets the gain
// (total - i) / fade.
void applyFade(int16_t *frames, uint32_t count, uint64_t firstFrame, uint64_t total,
               uint64_t fade) {
  if (fade == 0 || total == noLimit)
    return;
  fade = std::min(fade, total);
  uint64_t fadeStart = total - fade;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t frame = firstFrame + i;
    if (frame < fadeStart)
      continue;
    auto gain = static_cast<int64_t>(total - frame);
    for (int side = 0; side < 2; ++side) {
      int16_t &sample = frames[2 * i + side];
      sample = static_cast<int16_t>(int64_t(sample) * gain / int64_t(fade));
    }
  }
}

int renderToFile(const std::string &path, const Options &options, FILE *messages) {
  bool endless = false;
  uint64_t total = frameLimit(options, true, endless);
  if (endless && !options.quiet)
    std::fprintf(stderr,
                 "fcreplay: %s: the song does not come to an end within %u minutes; "
                 "rendering %u minutes (use -t to choose a length)\n",
                 path.c_str(), songCapSeconds / 60, songCapSeconds / 60);
  KeyInput signals(false);
  AudioWriter writer;
  std::string error = writer.open(*options.output, options.format, options.force);
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
    return 1;
  }
  TickTrace trace;
  if (options.trace) {
    error = trace.open(*options.trace, options.force);
    if (!error.empty()) {
      writer.abandon();
      std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
      return 1;
    }
  }
  // A traced render goes one tick at a time, so that every tick is seen: the
  // first frame runs tick 1, and from then on every run of a tick's frames
  // holds exactly one tick (the engine runs a tick as soon as a render
  // reaches its boundary).
  std::vector<int16_t> buffer(2 * 8192);
  uint64_t done = 0;
  // Progress on a terminal, redrawn a few times a second and cleared at the end.
  const bool progress = !options.quiet && isatty(fileno(messages));
  auto lastDrawn = std::chrono::steady_clock::now();
  while (done < total) {
    if (progress && std::chrono::steady_clock::now() - lastDrawn > std::chrono::milliseconds(100)) {
      lastDrawn = std::chrono::steady_clock::now();
      std::fprintf(messages, "\r%3u%%  %s / %s\033[K", unsigned(done * 100 / total),
                   clockText(done, false).c_str(), clockText(total, false).c_str());
      std::fflush(messages);
    }
    if (KeyInput::stopSignalled()) {
      writer.abandon();
      trace.abandon();
      std::fprintf(stderr, "fcreplay: interrupted; %s not written\n", options.output->c_str());
      return 1;
    }
    const uint64_t chunk = !options.trace ? 8192 : done == 0 ? 1 : framesPerTick;
    auto count = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - done));
    player().render(buffer.data(), count);
    trace.record(player());
    applyFade(buffer.data(), count, done, total, options.fadeFrames);
    error = writer.write(buffer.data(), count);
    if (!error.empty()) {
      writer.abandon();
      std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
      return 1;
    }
    done += count;
  }
  if (progress) {
    std::fputs("\r\033[K", messages);
    std::fflush(messages);
  }
  error = writer.finish();
  if (error.empty())
    error = trace.finish();
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
    return 1;
  }
  if (!options.quiet && options.format != FileFormat::raw)
    std::fprintf(messages, "Wrote %s: %s (%" PRIu64 " frames)\n", options.output->c_str(),
                 clockText(total).c_str(), total);
  return 0;
}

// Shared between the main thread and the output thread while playing.
struct PlayControl {
  std::atomic<bool> paused{false};
  std::atomic<int> jump{0};
  std::atomic<uint64_t> produced{0};
  uint64_t limit = noLimit;
  uint64_t fade = 0;
};
PlayControl control;

// The output thread's fill function: pause, track step jumps, the -t/-l
// limit and the fade; silence after the limit.
void playbackFill(void *output, uint32_t byteCount) {
  auto *frames = static_cast<int16_t *>(output);
  uint32_t count = byteCount / 4;
  if (int jump = control.jump.exchange(0); jump != 0) {
    int64_t step = int64_t(player().position().trackStep) + jump;
    int64_t last = std::max<int64_t>(int64_t(player().trackSteps()) - 1, 0);
    player().jumpToStep(static_cast<uint32_t>(std::clamp<int64_t>(step, 0, last)));
  }
  if (control.paused.load()) {
    std::memset(frames, 0, size_t(count) * 4);
    return;
  }
  uint64_t produced = control.produced.load();
  uint64_t left = control.limit == noLimit ? count : control.limit - produced;
  auto play = static_cast<uint32_t>(std::min<uint64_t>(count, left));
  if (play > 0) {
    player().render(frames, play);
    applyFade(frames, play, produced, control.limit, control.fade);
  }
  std::memset(frames + 2 * size_t(play), 0, size_t(count - play) * 4);
  control.produced.store(produced + play);
}

size_t terminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

size_t terminalRows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
    return size.ws_row;
  return 24;
}

// The pattern view above the status line: shown or not, and the lines it
// took when last drawn.
bool showPatterns = false;
size_t viewLines = 0;

// Moves to the top of what was drawn and clears it.
void clearDrawn() {
  std::string out = viewLines > 0 ? "\033[" + std::to_string(viewLines) + "A" : "";
  std::fputs((out + "\r\033[J").c_str(), stdout);
  std::fflush(stdout);
  viewLines = 0;
}

void drawStatus(uint64_t passFrames, bool passKnown) {
  const Position now = player().position();
  bool paused = control.paused.load();
  std::string line = clockText(now.frames, false);
  if (control.limit != noLimit)
    line += " / " + clockText(control.limit, false);
  else if (passKnown)
    line += " / " + clockText(passFrames, false);
  if (paused)
    line += "  [paused]";
  if (control.limit == noLimit && passKnown)
    line += "  pass " + std::to_string(now.passes + 1);
  char text[160];
  std::snprintf(text, sizeof text, "  step %u/%u  row %2d  speed %u  ", now.trackStep,
                player().trackSteps(), now.row, now.speed);
  line += text;
  unsigned mute = player().muteMask();
  for (uint32_t j = 0; j < replayChannels; ++j) {
    int level = (player().channel(j).volume + 15) / 16;
    line += std::to_string(j + 1);
    line += (mute & (1u << j)) ? "[mute]"
                               : "[" + std::string(level, '#') + std::string(4 - level, ' ') + "]";
    line += ' ';
  }
  std::snprintf(text, sizeof text, " vol %d%%", player().volume());
  line += text;
  // One line that never wraps: a wrapped line could not be redrawn in place
  // or cleared on exit.
  const size_t columns = terminalColumns();
  if (line.size() >= columns)
    line.resize(columns > 1 ? columns - 1 : 0);
  // The pattern view when it is on and fits, redrawn over the last one.
  const std::vector<std::string> view =
      showPatterns ? patternView(player(), int(terminalRows()), int(columns))
                   : std::vector<std::string>{};
  std::string out = viewLines > 0 ? "\033[" + std::to_string(viewLines) + "A\r" : "\r";
  for (const std::string &viewLine : view)
    out += viewLine + "\033[K\n";
  out += line + "\033[J";
  viewLines = view.size();
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

int play(const Options &options) {
  bool endless = false;
  control.limit = frameLimit(options, false, endless);
  control.fade = options.fadeFrames;
  control.produced = 0;
  bool status = !options.quiet && isatty(STDOUT_FILENO);
  showPatterns = options.patterns;
  viewLines = 0;
  SongLength pass;
  if (status)
    pass = player().durationFromStart(1, songCapSeconds);

  KeyInput input;
  std::string error = soundStart(options.device, playbackFill);
  if (!error.empty()) {
    soundStop();
    std::fprintf(stderr,
                 "fcreplay: cannot start the sound output: %s\n"
                 "fcreplay: to render to a file instead, use -o FILE.wav (see --help)\n",
                 error.c_str());
    return 1;
  }
  using clock = std::chrono::steady_clock;
  auto lastDraw = clock::now() - std::chrono::seconds(1);
  std::optional<clock::time_point> limitReached;
  while (!KeyInput::stopSignalled()) {
    Key key = input.poll(10);
    if (key == Key::quit)
      break;
    switch (key) {
    case Key::pause:
      control.paused = !control.paused.load();
      break;
    case Key::previous:
      control.jump = -1;
      break;
    case Key::next:
      control.jump = 1;
      break;
    case Key::louder:
      player().setVolume(player().volume() + 10);
      break;
    case Key::softer:
      player().setVolume(player().volume() - 10);
      break;
    case Key::patterns:
      showPatterns = !showPatterns;
      lastDraw = clock::now() - std::chrono::seconds(1);
      break;
    default:
      break;
    }
    if (control.limit != noLimit && control.produced.load() >= control.limit) {
      // Let the sound already handed to the device play out.
      if (!limitReached)
        limitReached = clock::now();
      else if (clock::now() - *limitReached > std::chrono::milliseconds(250))
        break;
    }
    if (status && clock::now() - lastDraw > std::chrono::milliseconds(showPatterns ? 40 : 200)) {
      drawStatus(pass.frames, pass.ends);
      lastDraw = clock::now();
    }
  }
  soundStop();
  if (status)
    clearDrawn();
  return 0;
}

// --info --trace: the ticks of one pass from the start step, rendered and
// thrown away.
int traceOnePass(const Options &options) {
  TickTrace trace;
  std::string error = trace.open(*options.trace, options.force);
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
    return 1;
  }
  const SongLength pass = player().durationFromStart(1, songCapSeconds);
  const uint32_t ticks = pass.ends ? pass.ticks : songCapSeconds * ticksPerSecond;
  KeyInput signals(false);
  std::vector<int16_t> scratch(2 * framesPerTick);
  // One tick per render, as in a traced file render.
  for (bool first = true; player().position().ticks < ticks; first = false) {
    if (KeyInput::stopSignalled()) {
      trace.abandon();
      std::fputs("fcreplay: interrupted\n", stderr);
      return 1;
    }
    player().render(scratch.data(), first ? 1 : framesPerTick);
    trace.record(player());
  }
  error = trace.finish();
  if (!error.empty()) {
    std::fprintf(stderr, "fcreplay: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Step 0 is always there (a track table shorter than one step plays step 0
// over and over); any other start step must lie in the track table.
bool startStepValid(const Options &options) {
  return options.startStep == 0 || options.startStep < player().trackSteps();
}

int startStepError(const Options &options) {
  return usageError("start step " + std::to_string(options.startStep) +
                    " is beyond the track table (" + std::to_string(player().trackSteps()) +
                    " steps)");
}

} // namespace

int run(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "fcreplay";
  ParseResult parsed = parseOptions(argc, argv);
  if (!parsed.error.empty())
    return usageError(parsed.error);
  const Options &options = parsed.options;
  if (options.help) {
    std::fputs(helpText(program).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("fcreplay %s\n", versionString());
    return 0;
  }
  if (options.dump || options.build) {
    if (!options.module)
      return usageError(options.dump ? "--dump needs a module file" : "--build needs a text file");
    const text::CommandOptions files{*options.module, options.output.value_or(""), options.force};
    return options.dump ? text::runDump(files) : text::runBuild(files);
  }
  bool rendering = options.output.has_value();
  // Raw PCM goes to standard output, so the messages go to standard error.
  FILE *messages = rendering && options.format == FileFormat::raw ? stderr : stdout;

  std::string path;
  if (options.module) {
    path = *options.module;
  } else {
    if (!options.quiet && !options.info) {
      std::fprintf(messages, "usage ::\n%s [FC_MODULE.smod/fc]\n\n", program);
      std::fprintf(messages, "%s\n",
                   "as you didn't provide any fc filename now\nI'm going to use "
                   "\"slipstream2.fc\" for you ;)\n\n");
    }
    path = defaultModule;
  }

  if (options.info) {
    if (int status = loadModule(path, options))
      return status;
    if (!startStepValid(options))
      return startStepError(options);
    player().restart(options.startStep);
    printInfo(path, options);
    return options.trace ? traceOnePass(options) : 0;
  }

  if (!options.quiet) {
    std::fprintf(messages, "fcreplay %s\n", versionString());
    std::fputs("Plays Future Composer (SMOD and FC14) modules; press Escape to stop\n", messages);
    std::fputs("=====================================\n", messages);
    if (rendering)
      std::fprintf(messages, "Rendering %s to %s...\n", path.c_str(), options.output->c_str());
    else
      std::fprintf(messages, "Now playing %s...\n", path.c_str());
    std::fflush(messages);
  }

  if (int status = loadModule(path, options))
    return status;
  if (!startStepValid(options))
    return startStepError(options);
  player().restart(options.startStep);
  player().setMuteMask(options.muteMask);
  player().setStereo(options.stereo);
  player().setVolume(options.volume);
  return rendering ? renderToFile(path, options, messages) : play(options);
}

} // namespace fcreplay::cli
