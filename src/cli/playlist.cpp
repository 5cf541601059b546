// Playback: the sound output's fill function renders the current module; the
// next module of the list waits, loaded and positioned, so that one module
// follows the other without a gap. The main thread reads the keys, draws the
// status line and prepares the modules.
#include "cli/playlist.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/patternView.h"
#include "cli/replayer.h"
#include "cli/session.h"
#include "cli/soundOut.h"
#include "cli/statusLine.h"
#include "cli/terminal.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {

// The seek keys move by 10 s of song time.
constexpr uint64_t seekStepSeconds = 10;

// A module ready to play.
struct Slot {
  std::unique_ptr<Player> player;
  size_t number = 0;        // place in the play order
  uint64_t limit = noLimit; // frames to play from its start
  uint64_t firstPass = 0;   // song time of the first pass end (0: unknown)
  uint64_t laterPass = 0;   // length of every further pass
};

// Shared with the output thread; everything under `lock`.
struct Shared {
  std::mutex lock;
  Slot current;
  Slot pending;
  uint64_t played = 0;   // frames of the current module played
  bool finished = false; // the last module reached its limit
  unsigned switches = 0; // times the output thread moved on to `pending`
  bool paused = false;
  int stepMove = 0;     // track steps to move
  int64_t seekMove = 0; // frames of song time to move
  uint64_t fade = 0;
  unsigned muteMask = 0;
  int volume = 100;
  int stereo = 100;
  RenderModel model = RenderModel::exact;
  bool led = false;
};
Shared shared;

void applySettings(Player &player) {
  player.setMuteMask(shared.muteMask);
  player.setStereo(shared.stereo);
  player.setVolume(shared.volume);
  player.setRenderModel(shared.model);
  player.setLedFilter(shared.led);
}

// Moves within the current module as the keys asked. The song position after
// a move is the song time from step 0, as if played into: a step jump stays in
// the pass it was made in (the passes after the first are alike).
void applyMoves() {
  Slot &slot = shared.current;
  Player *player = slot.player.get();
  if (player == nullptr || (shared.stepMove == 0 && shared.seekMove == 0))
    return;
  const Position before = player->position();
  if (shared.stepMove != 0) {
    int64_t last = std::max<int64_t>(int64_t(player->trackSteps()) - 1, 0);
    auto step = static_cast<uint32_t>(
        std::clamp<int64_t>(int64_t(before.trackStep) + shared.stepMove, 0, last));
    if (!player->seekStep(step))
      player->jumpToStep(step);
    else if (before.passes > 0 && slot.laterPass != 0)
      player->seekFrame(player->position().frames + uint64_t(before.passes) * slot.laterPass);
  } else {
    int64_t target = std::max<int64_t>(int64_t(before.frames) + shared.seekMove, 0);
    player->seekFrame(uint64_t(target));
  }
  shared.stepMove = 0;
  shared.seekMove = 0;
}

void playbackFill(void *output, uint32_t byteCount) {
  auto *frames = static_cast<int16_t *>(output);
  const uint32_t count = byteCount / 4;
  uint32_t done = 0;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    applyMoves();
    while (!shared.paused && shared.current.player && done < count) {
      Slot &slot = shared.current;
      const uint64_t left = slot.limit == noLimit ? count - done : slot.limit - shared.played;
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(count - done, left));
      if (n > 0) {
        const size_t got = slot.player->render(frames + 2 * size_t(done), n);
        applyFade(frames + 2 * size_t(done), uint32_t(got), shared.played, slot.limit, shared.fade);
        shared.played += got;
        done += uint32_t(got);
        if (got < n)
          slot.limit = shared.played;
      }
      if (slot.limit == noLimit || shared.played < slot.limit)
        continue;
      if (!shared.pending.player) {
        shared.finished = true;
        KeyInput::wake(); // the main thread lets the rest play out and ends
        break;
      }
      shared.current = std::move(shared.pending);
      shared.pending = Slot{};
      shared.played = 0;
      applySettings(*shared.current.player);
      ++shared.switches;
      KeyInput::wake(); // the main thread announces it and prepares the next
    }
  }
  std::memset(frames + 2 * size_t(done), 0, size_t(count - done) * 4);
}

class Playlist {
public:
  Playlist(const std::vector<std::string> &paths, const Options &options)
      : paths_(paths), options_(options) {}

  int run();

private:
  // Loads module `number` of the order, positioned and with its limit; an
  // empty slot when it cannot be played (reported on standard error).
  Slot prepare(size_t number);
  // The first playable module from `number` on in the direction `direction`
  // (wrapping with --loop-list); an empty slot when there is none.
  Slot prepareFrom(std::optional<size_t> number, int direction);
  std::optional<size_t> after(size_t number, int direction) const;
  void announce(const Slot &slot);
  void drawStatus();
  void clearStatus();

  const std::vector<std::string> &paths_;
  const Options &options_;
  bool status_ = false;
  // The pattern view above the status line: shown or not, and the lines it
  // took when last drawn.
  bool showPatterns_ = false;
  size_t viewLines_ = 0;
  bool failed_ = false;
  int usageStatus_ = 0;
};

std::optional<size_t> Playlist::after(size_t number, int direction) const {
  const size_t n = paths_.size();
  if (direction > 0) {
    if (number + 1 < n)
      return number + 1;
    return options_.loopList ? std::optional<size_t>(0) : std::nullopt;
  }
  if (number > 0)
    return number - 1;
  return options_.loopList ? std::optional<size_t>(n - 1) : std::nullopt;
}

Slot Playlist::prepare(size_t number) {
  Slot slot;
  const std::string &path = paths_[number];
  if (loadModule(path, options_) != 0) {
    failed_ = true;
    return slot;
  }
  if (options_.startStep != 0 && options_.startStep >= player().trackSteps()) {
    std::string why = "start step " + std::to_string(options_.startStep) +
                      " is beyond the track table (" + std::to_string(player().trackSteps()) +
                      " steps)";
    if (paths_.size() == 1) {
      std::fprintf(stderr, "fcreplay: %s\nTry 'fcreplay --help' for more information.\n",
                   why.c_str());
      usageStatus_ = 2;
    } else {
      std::fprintf(stderr, "fcreplay: %s: %s\n", path.c_str(), why.c_str());
    }
    failed_ = true;
    return slot;
  }
  if (std::string why = seekToStart(player(), options_); !why.empty()) {
    std::fprintf(stderr, "fcreplay: %s: %s\n", path.c_str(), why.c_str());
    failed_ = true;
    return slot;
  }
  bool endless = false;
  slot.limit = frameLimit(player(), options_, paths_.size() > 1, endless);
  const SongLength one = player().duration(1, songCapSeconds);
  if (one.ends) {
    slot.firstPass = one.frames;
    const SongLength two = player().duration(2, songCapSeconds);
    slot.laterPass = two.ends ? two.frames - one.frames : 0;
  }
  slot.player = std::make_unique<Player>(std::move(player()));
  player() = Player();
  slot.number = number;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    applySettings(*slot.player);
  }
  return slot;
}

Slot Playlist::prepareFrom(std::optional<size_t> number, int direction) {
  // Each module is tried once.
  for (size_t tries = 0; number && tries < paths_.size(); ++tries) {
    Slot slot = prepare(*number);
    if (slot.player || usageStatus_ != 0)
      return slot;
    number = after(*number, direction);
  }
  return Slot{};
}

void Playlist::clearStatus() {
  if (status_) {
    std::fputs(viewLines_ > 0 ? ("\033[" + std::to_string(viewLines_) + "A\r\033[J").c_str()
                              : ("\r" + lineEnd(0)).c_str(),
               stdout);
    std::fflush(stdout);
    viewLines_ = 0;
  }
}

void Playlist::announce(const Slot &slot) {
  if (options_.quiet)
    return;
  clearStatus();
  std::printf("Now playing %s... (%zu/%zu)\n", paths_[slot.number].c_str(), slot.number + 1,
              paths_.size());
  std::fflush(stdout);
}

void Playlist::drawStatus() {
  std::vector<StatusField> fields;
  std::vector<std::string> view;
  const size_t columns = terminalColumns();
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    const Slot &slot = shared.current;
    if (!slot.player)
      return;
    const Position now = slot.player->position();
    // The position in the song: the time within the pass, and the pass.
    uint64_t inPass = now.frames;
    uint64_t passLength = slot.firstPass;
    if (slot.firstPass != 0 && now.passes > 0 && slot.laterPass != 0) {
      inPass = now.frames - slot.firstPass - uint64_t(now.passes - 1) * slot.laterPass;
      passLength = slot.laterPass;
    }
    std::string time = clockText(inPass, false, options_.rate);
    if (passLength != 0)
      time += " / " + clockText(passLength, false, options_.rate);
    fields.push_back({time, 0});
    if (shared.paused)
      fields.push_back({"[paused]", 1});
    if (paths_.size() > 1)
      fields.push_back({std::to_string(slot.number + 1) + "/" + std::to_string(paths_.size()), 4});
    if (slot.firstPass != 0)
      fields.push_back({"pass " + std::to_string(now.passes + 1), 5});
    fields.push_back(
        {"step " + std::to_string(now.trackStep) + "/" + std::to_string(slot.player->trackSteps()),
         2});
    char text[32];
    std::snprintf(text, sizeof text, "row %2d", now.row);
    fields.push_back({text, 7});
    fields.push_back({"speed " + std::to_string(now.speed), 6});
    const unsigned mute = slot.player->muteMask();
    std::string meters;
    for (uint32_t j = 0; j < replayChannels; ++j) {
      int level = (slot.player->channel(j).volume + 15) / 16;
      meters += std::to_string(j + 1);
      meters += (mute & (1u << j)) ? "[mute]"
                                   : "[" + std::string(size_t(level), '#') +
                                         std::string(size_t(4 - level), ' ') + "]";
      if (j + 1 < replayChannels)
        meters += ' ';
    }
    fields.push_back({meters, 8});
    fields.push_back({"vol " + std::to_string(slot.player->volume()) + "%", 3});
    const RenderModel model = slot.player->renderModel();
    fields.push_back({std::string(renderModelName(model)) +
                          (slot.player->ledFilter() && model != RenderModel::exact ? "+LED" : ""),
                      6});
    if (showPatterns_ && terminalDrawsViews())
      view = patternView(*slot.player, int(terminalRows()), int(columns));
  }
  // One line that never wraps: a wrapped line could not be redrawn in place
  // or cleared on exit. The pattern view, when it is on and fits, goes above
  // it, over the one drawn before.
  std::string out = viewLines_ > 0 ? "\033[" + std::to_string(viewLines_) + "A\r" : "\r";
  for (const std::string &viewLine : view)
    out += viewLine + "\033[K\n";
  const std::string line = fitStatus(fields, columns > 1 ? columns - 1 : 0);
  out += line + lineEnd(line.size());
  if (view.size() < viewLines_)
    out += "\033[J"; // what is left of a taller view
  viewLines_ = view.size();
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

int Playlist::run() {
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.fade = options_.fadeFrames;
    shared.muteMask = options_.muteMask;
    shared.volume = options_.volume;
    shared.stereo = options_.stereo;
    shared.model = options_.model;
    shared.led = options_.led;
  }
  status_ = !options_.quiet && isatty(STDOUT_FILENO);
  showPatterns_ = options_.patterns;
  Slot first = prepareFrom(0, 1);
  if (!first.player)
    return usageStatus_ != 0 ? usageStatus_ : 1;
  if (status_) {
    // A short summary under the first lines.
    const ModuleDetails details = first.player->details();
    std::printf("%s, %u track steps, one pass %s\n",
                details.variant == Variant::fc14 ? "FC14" : "SMOD", details.trackSteps,
                first.firstPass != 0 ? clockText(first.firstPass, false, options_.rate).c_str()
                                     : "endless");
    std::fflush(stdout);
  }
  if (first.number != 0)
    announce(first);
  const size_t firstNumber = first.number;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.current = std::move(first);
    shared.played = 0;
  }
  auto preparePending = [&](size_t from) {
    clearStatus(); // a module that fails is reported on a line of its own
    Slot next = prepareFrom(after(from, 1), 1);
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.pending = std::move(next);
  };
  if (paths_.size() > 1)
    preparePending(firstNumber);

  KeyInput input;
  // -d, else the device the environment names, else ALSA's default.
  std::optional<std::string> device = options_.device;
  if (const char *named = std::getenv("FCREPLAY_DEVICE"); !device && named && *named)
    device = named;
  std::string error = soundStart(device, playbackFill, options_.rate);
  if (!error.empty()) {
    soundStop();
    std::fprintf(stderr, "fcreplay: cannot start the sound output: %s\n%s", error.c_str(),
                 soundStartHint().c_str());
    return 1;
  }
  using clock = std::chrono::steady_clock;
  auto lastDraw = clock::now() - std::chrono::seconds(1);
  std::optional<clock::time_point> finishedAt;
  unsigned switchesSeen = 0;
  unsigned previousWanted = 0;
  bool quit = false;
  bool outputFailed = false;
  while (!quit && !KeyInput::stopSignalled()) {
    if (!soundRunning()) {
      outputFailed = true;
      break;
    }
    // Sleep until a key, a signal, a module switch or the end (the output
    // thread wakes the poll); wake on time only to redraw the status line and
    // to end the play-out.
    int wait = -1;
    {
      const auto msUntil = [](clock::time_point t) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - clock::now()).count();
        return int(std::clamp<int64_t>(left, 0, 1000));
      };
      if (status_)
        wait = msUntil(lastDraw + std::chrono::milliseconds(201));
      if (finishedAt) // playing out: look again soon
        wait = wait < 0 ? 20 : std::min(wait, 20);
      if (wait < 0) // once a second at least: has the sound output given up?
        wait = 1000;
    }
    for (Key key : input.poll(wait)) {
      std::lock_guard<std::mutex> guard(shared.lock);
      Player *player = shared.current.player.get();
      switch (key) {
      case Key::quit:
        quit = true;
        break;
      case Key::pause:
        shared.paused = !shared.paused;
        break;
      case Key::previous:
        --shared.stepMove;
        break;
      case Key::next:
        ++shared.stepMove;
        break;
      case Key::seekBack:
        shared.seekMove -= int64_t(seekStepSeconds * options_.rate);
        break;
      case Key::seekForward:
        shared.seekMove += int64_t(seekStepSeconds * options_.rate);
        break;
      case Key::louder:
        shared.volume = std::min(shared.volume + 10, 400);
        if (player)
          player->setVolume(shared.volume);
        break;
      case Key::softer:
        shared.volume = std::max(shared.volume - 10, 0);
        if (player)
          player->setVolume(shared.volume);
        break;
      case Key::patterns:
        showPatterns_ = !showPatterns_;
        lastDraw = clock::now() - std::chrono::seconds(1);
        break;
      case Key::mute1:
      case Key::mute2:
      case Key::mute3:
      case Key::mute4:
        shared.muteMask ^= 1u << (static_cast<int>(key) - static_cast<int>(Key::mute1));
        if (player)
          player->setMuteMask(shared.muteMask);
        break;
      case Key::model: // exact, a500, a1200, exact, ...
        shared.model = shared.model == RenderModel::exact  ? RenderModel::a500
                       : shared.model == RenderModel::a500 ? RenderModel::a1200
                                                           : RenderModel::exact;
        if (player)
          player->setRenderModel(shared.model);
        break;
      case Key::led:
        shared.led = !shared.led;
        if (player)
          player->setLedFilter(shared.led);
        break;
      case Key::nextSong:
        // Ends the current module as if it had reached its end.
        if (shared.current.player && paths_.size() > 1)
          shared.current.limit = shared.played;
        break;
      default:
        break;
      }
      if (key == Key::help) {
        clearStatus();
        std::fputs("Keys:\n", stdout);
        std::fputs(keyHelpText(), stdout);
        std::fflush(stdout);
      }
      if (key == Key::previousSong && paths_.size() > 1)
        ++previousWanted;
    }
    if (quit)
      break;
    // Previous module: prepared here, then put in place of the current one.
    for (; previousWanted > 0; --previousWanted) {
      size_t number = 0;
      {
        std::lock_guard<std::mutex> guard(shared.lock);
        number = shared.current.number;
      }
      Slot before = prepareFrom(after(number, -1), -1);
      if (!before.player) {
        // The first module: it starts again.
        before = prepare(number);
        if (!before.player)
          continue;
      }
      const size_t now = before.number;
      {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.current = std::move(before);
        shared.pending = Slot{};
        shared.played = 0;
        shared.finished = false;
        shared.stepMove = 0;
        shared.seekMove = 0;
        finishedAt.reset();
      }
      Slot shown;
      shown.number = now;
      announce(shown);
      if (paths_.size() > 1)
        preparePending(now);
    }
    size_t number = 0;
    unsigned switches = 0;
    bool finished = false;
    {
      std::lock_guard<std::mutex> guard(shared.lock);
      number = shared.current.number;
      switches = shared.switches;
      finished = shared.finished;
    }
    if (switches != switchesSeen) {
      switchesSeen = switches;
      Slot shown;
      shown.number = number;
      announce(shown);
      preparePending(number);
    }
    if (finished) {
      // Let the sound already handed to the device play out.
      if (!finishedAt)
        finishedAt = clock::now();
      else if (clock::now() - *finishedAt > soundPlayOut())
        break;
    }
    if (KeyInput::takeResumed())
      lastDraw = clock::now() - std::chrono::seconds(1);
    if (status_ && clock::now() - lastDraw > std::chrono::milliseconds(showPatterns_ ? 40 : 200)) {
      drawStatus();
      lastDraw = clock::now();
    }
  }
  soundStop();
  clearStatus();
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.current = Slot{};
    shared.pending = Slot{};
  }
  if (outputFailed) {
    std::fprintf(stderr, "fcreplay: the sound output stopped: %s\n", soundError().c_str());
    return 1;
  }
  return failed_ ? 1 : 0;
}

} // namespace

int playModules(const std::vector<std::string> &paths, const Options &options) {
  Playlist list(paths, options);
  return list.run();
}

} // namespace fcreplay::cli
