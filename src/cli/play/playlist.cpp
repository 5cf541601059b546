// Playback: the sound output's fill function renders the current module; the
// next module of the list waits, loaded and positioned, so that one module
// follows the other without a gap. The main thread reads the keys and draws
// the status line; a helper thread does everything that may take long
// (loading and positioning modules, seeks, length searches), so that keys and
// stop signals are answered at once whatever it is doing.
#include "cli/play/playlist.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "cli/common/replayer.h"
#include "cli/common/safeText.h"
#include "cli/common/session.h"
#include "cli/common/terminal.h"
#include "cli/play/keyHelp.h"
#include "cli/play/patternView.h"
#include "cli/play/soundOut.h"
#include "cli/play/statusLine.h"
#include "cli/play/wordWrap.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {

// The seek keys move by 10 s of song time.
constexpr uint64_t seekStepSeconds = 10;

// A module ready to play.
struct Slot {
  std::unique_ptr<Player> player;
  // The module's bytes, for the helper to position a second player on while
  // this one plays.
  std::shared_ptr<const std::vector<uint8_t>> image;
  size_t number = 0;        // place in the play order
  uint64_t limit = noLimit; // frames to play from its start
  uint64_t firstPass = 0;   // song time of the first pass end (0: unknown)
  uint64_t laterPass = 0;   // length of every further pass
  // The messages about this module and the ones skipped on the way to it
  // (or, with no player, about the modules after the last one), shown when
  // its turn comes.
  std::string notes;
};

// Shared by the main thread, the output thread and the helper; everything
// under `lock`, which no thread holds for long.
struct Shared {
  std::mutex lock;
  std::condition_variable work; // the helper waits on it for work
  Slot current;
  Slot pending;
  uint64_t played = 0;     // frames of the current module played
  bool finished = false;   // the last module reached its limit
  unsigned generation = 0; // changes whenever `current` is another module
  // The list decides its end: the output thread waits (in silence) for the
  // module after the current one until the helper has it ready or has found
  // that none follows.
  bool listEnded = false;
  // Work for the helper.
  bool nextWanted = false; // prepare the module after the current one
  unsigned previousWanted = 0;
  bool stop = false;
  bool helperDone = false;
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

void playbackFill(void *output, uint32_t byteCount) {
  auto *frames = static_cast<int16_t *>(output);
  const uint32_t count = byteCount / 4;
  uint32_t done = 0;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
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
        if (shared.listEnded) {
          shared.finished = true;
          KeyInput::wake(); // the main thread lets the rest play out and ends
        }
        break; // else the next module is not ready yet: silence until it is
      }
      shared.current = std::move(shared.pending);
      shared.pending = Slot{};
      shared.played = 0;
      applySettings(*shared.current.player);
      ++shared.generation;
      shared.nextWanted = true;
      shared.work.notify_one(); // the helper prepares the one after it
      KeyInput::wake();         // the main thread announces it
    }
  }
  std::memset(frames + 2 * size_t(done), 0, size_t(count - done) * 4);
}

class Playlist {
public:
  Playlist(const std::vector<std::string> &paths, const Options &options)
      : paths_(paths), options_(options) {}

  // Plays the list until it ends, Escape or a stop signal; the exit status.
  int run();
  // Ends the helper thread: false when it is still busy with a long
  // operation after a short wait (it is then left to the end of the process).
  bool stopHelper();

private:
  using Clock = std::chrono::steady_clock;

  // The steps of run(): the shared settings, the first module and the
  // banner, with the helper started (0, or the exit status); the sound
  // output (0, or 1 after the message); how long to wait for keys; what a
  // key does (true: quit); following the list to its end (true: it has
  // played out); the status line; the last messages and the exit status.
  int start();
  int startSound();
  int waitMilliseconds() const;
  bool handleKey(Key key);
  // What a key does to the position or the list, and to the sound (with
  // the shared state's lock held): false when the key is not of that kind,
  // or, for the sound, when it was refused.
  bool moveKey(Key key);
  bool soundKey(Key key);
  void showKeyHelp();
  // A line of its own between status lines, wrapped to the terminal.
  void sayLine(const std::string &text);
  bool followList();
  void redrawStatus();
  int finish(bool outputFailed);

  // The helper thread's loop: the module after the current one, the one
  // before it, and the moves the keys asked for.
  void helperLoop();
  // Moves within the current module as the keys asked, on a second player
  // that then takes the first one's place.
  void move(std::unique_lock<std::mutex> &guard);
  void installPrevious(std::unique_lock<std::mutex> &guard);
  void prepareNext(std::unique_lock<std::mutex> &guard);
  // Loads module `number` of the order, positioned and with its limit; an
  // empty slot when it cannot be played (reported on standard error).
  Slot prepare(size_t number);
  // The first playable module from `number` on in the direction `direction`
  // (wrapping with --loop-list); an empty slot when there is none.
  Slot prepareFrom(std::optional<size_t> number, int direction);
  std::optional<size_t> after(size_t number, int direction) const;
  void announce(const Slot &slot);
  // False when there is no module to show.
  bool drawStatus();
  // The status line's fields for the module in `slot` (lock held).
  std::vector<StatusField> statusFields(const Slot &slot) const;
  void clearStatus();
  // Leaves the last status line on the screen, without the pattern view.
  void finishStatus();

  const std::vector<std::string> &paths_;
  const Options &options_;
  bool status_ = false;
  // The pattern view above the status line: shown or not, and the lines it
  // took when last drawn.
  bool showPatterns_ = false;
  size_t viewLines_ = 0;
  std::atomic<bool> failed_{false};
  int usageStatus_ = 0;
  // The terminal: the main thread's status line and the helper's messages
  // take turns; while the helper prepares a module (and may report it), the
  // status line stays cleared.
  std::mutex console_;
  bool statusHeld_ = false;
  std::thread helper_;
  // The main loop's clock: the last status drawn, the module switches
  // announced, and the play-out after the list's end (since finishedAt_).
  Clock::time_point lastDraw_{};
  unsigned generationSeen_ = 0;
  bool playingOut_ = false;
  Clock::time_point finishedAt_{};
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
  // The same line as in a render or --info; a usage mistake when the module
  // is the only one.
  if (std::string why = startStepProblem(player(), options_); !why.empty()) {
    sayError("fcreplay: " + terminalText(path) + ": " + why + "\n");
    if (paths_.size() == 1) {
      sayError("Try 'fcreplay --help' for more information.\n");
      usageStatus_ = 2;
    }
    failed_ = true;
    return slot;
  }
  if (std::string why = seekToStart(player(), options_); !why.empty()) {
    sayError("fcreplay: " + terminalText(path) + ": " + why + "\n");
    failed_ = true;
    return slot;
  }
  bool endless = false;
  slot.limit = frameLimit(player(), options_, paths_.size() > 1, endless);
  if (std::string why = startPastTheEnd(player(), options_, slot.limit); !why.empty()) {
    sayError("fcreplay: " + terminalText(path) + ": " + why + "\n");
    failed_ = true;
    return slot;
  }
  const SongLength one = player().duration(1, songCapSeconds);
  if (one.ends) {
    slot.firstPass = one.frames;
    const SongLength two = player().duration(2, 2 * songCapSeconds);
    slot.laterPass = two.ends ? two.frames - one.frames : 0;
  }
  const std::span<const uint8_t> bytes = player().fileBytes();
  slot.image = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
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
  // Each module is tried once. What is said about the modules on the way is
  // held for when the module found (or the end of the list) is reached.
  std::string notes;
  std::string *const outer = std::exchange(heldMessages, &notes);
  Slot slot;
  for (size_t tries = 0; number && tries < paths_.size(); ++tries) {
    slot = prepare(*number);
    if (slot.player || usageStatus_ != 0)
      break;
    number = after(*number, direction);
  }
  heldMessages = outer;
  slot.notes = std::move(notes);
  return slot;
}

void Playlist::helperLoop() {
  std::unique_lock<std::mutex> guard(shared.lock);
  while (true) {
    shared.work.wait(guard, [] {
      return shared.stop || shared.previousWanted > 0 || shared.stepMove != 0 ||
             shared.seekMove != 0 || shared.nextWanted;
    });
    if (shared.stop)
      break;
    if (shared.previousWanted > 0)
      installPrevious(guard);
    else if (shared.stepMove != 0 || shared.seekMove != 0)
      move(guard);
    else
      prepareNext(guard);
  }
  shared.helperDone = true;
  shared.work.notify_all();
}

void Playlist::move(std::unique_lock<std::mutex> &guard) {
  const int stepMove = std::exchange(shared.stepMove, 0);
  const int64_t seekMove = std::exchange(shared.seekMove, 0);
  const Slot &slot = shared.current;
  if (!slot.player || !slot.image)
    return;
  const unsigned generation = shared.generation;
  const std::shared_ptr<const std::vector<uint8_t>> image = slot.image;
  const uint64_t laterPass = slot.laterPass;
  const Position before = slot.player->position();
  const uint32_t steps = slot.player->trackSteps();
  Player moved;
  guard.unlock();
  const bool loaded = bool(moved.load(image->data(), image->size()));
  guard.lock();
  applySettings(moved); // the way there is rendered in the model in use
  guard.unlock();
  // The song position after a move is the song time from step 0, as if
  // played into: a step jump stays in the pass it was made in (the passes
  // after the first are alike).
  bool placed = false;
  uint32_t step = 0;
  if (loaded) {
    if (stepMove != 0) {
      const int64_t last = std::max<int64_t>(int64_t(steps) - 1, 0);
      step =
          static_cast<uint32_t>(std::clamp<int64_t>(int64_t(before.trackStep) + stepMove, 0, last));
      placed = bool(moved.seekStep(step));
      if (placed && before.passes > 0 && laterPass != 0)
        placed =
            bool(moved.seekFrame(moved.position().frames + uint64_t(before.passes) * laterPass));
    } else {
      placed =
          bool(moved.seekFrame(uint64_t(std::max<int64_t>(int64_t(before.frames) + seekMove, 0))));
    }
  }
  guard.lock();
  if (shared.generation != generation || !shared.current.player)
    return; // another module plays by now
  if (placed) {
    applySettings(moved);
    std::swap(*shared.current.player, moved);
    // The replaced player goes outside the lock.
    guard.unlock();
    moved = Player();
    guard.lock();
  } else if (stepMove != 0) {
    // A step the song never reaches: a jump there, at the speed in force.
    shared.current.player->jumpToStep(step);
  }
}

void Playlist::installPrevious(std::unique_lock<std::mutex> &guard) {
  --shared.previousWanted;
  const size_t number = shared.current.number;
  guard.unlock();
  Slot before;
  {
    std::lock_guard<std::mutex> screen(console_);
    clearStatus(); // a module that fails is reported on a line of its own
    statusHeld_ = true;
  }
  before = prepareFrom(after(number, -1), -1);
  if (!before.player)
    before = prepare(number); // the first module: it starts again
  {
    std::lock_guard<std::mutex> screen(console_);
    statusHeld_ = false;
  }
  guard.lock();
  if (!before.player)
    return;
  Slot old = std::move(shared.current);
  Slot dropped = std::move(shared.pending);
  shared.current = std::move(before);
  shared.pending = Slot{};
  shared.played = 0;
  shared.finished = false;
  shared.listEnded = false;
  shared.stepMove = 0;
  shared.seekMove = 0;
  ++shared.generation;
  shared.nextWanted = paths_.size() > 1;
  KeyInput::wake(); // the main thread announces it
  guard.unlock();
  old = Slot{};
  dropped = Slot{};
  guard.lock();
}

void Playlist::prepareNext(std::unique_lock<std::mutex> &guard) {
  shared.nextWanted = false;
  const unsigned generation = shared.generation;
  const size_t number = shared.current.number;
  guard.unlock();
  {
    std::lock_guard<std::mutex> screen(console_);
    clearStatus(); // a module that fails is reported on a line of its own
    statusHeld_ = true;
  }
  Slot next = prepareFrom(after(number, 1), 1);
  {
    std::lock_guard<std::mutex> screen(console_);
    statusHeld_ = false;
  }
  guard.lock();
  if (shared.generation != generation)
    return; // the current module was replaced meanwhile; a new request follows
  shared.listEnded = !next.player;
  shared.pending = std::move(next);
}

bool Playlist::stopHelper() {
  if (!helper_.joinable())
    return true;
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.stop = true;
  shared.work.notify_all();
  const bool done =
      shared.work.wait_for(guard, std::chrono::milliseconds(300), [] { return shared.helperDone; });
  guard.unlock();
  if (done)
    helper_.join();
  else
    helper_.detach();
  return done;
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

void Playlist::finishStatus() {
  if (!status_)
    return;
  showPatterns_ = false;
  if (drawStatus()) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
  } else {
    clearStatus();
  }
}

void Playlist::announce(const Slot &slot) {
  std::lock_guard<std::mutex> screen(console_);
  if (!slot.notes.empty()) {
    clearStatus();
    std::fflush(stdout);
    std::fputs(slot.notes.c_str(), stderr);
  }
  if (options_.quiet)
    return;
  clearStatus();
  // The original front end's line; in a list with the module's place in it.
  std::string place;
  if (paths_.size() > 1)
    place = " (" + std::to_string(slot.number + 1) + "/" + std::to_string(paths_.size()) + ")";
  std::printf("Now playing %s...%s\n", terminalText(paths_[slot.number]).c_str(), place.c_str());
  std::fflush(stdout);
}

std::vector<StatusField> Playlist::statusFields(const Slot &slot) const {
  const Player &player = *slot.player;
  const Position now = player.position();
  std::vector<StatusField> fields;
  fields.push_back({songTimeText(now, slot.firstPass, slot.laterPass, options_.rate), 0});
  if (shared.paused)
    fields.push_back({"[paused]", 1});
  if (paths_.size() > 1)
    fields.push_back({std::to_string(slot.number + 1) + "/" + std::to_string(paths_.size()), 4});
  if (slot.firstPass != 0)
    fields.push_back({"pass " + std::to_string(now.passes + 1), 5});
  fields.push_back(
      {"step " + std::to_string(now.trackStep) + "/" + std::to_string(player.trackSteps()), 1});
  fields.push_back({rowText(now.row), 7});
  fields.push_back({"speed " + std::to_string(now.speed), 6});
  fields.push_back(channelsField(player));
  fields.push_back({"vol " + std::to_string(player.volume()) + "%", 3});
  fields.push_back({modelText(player), 6});
  return fields;
}

bool Playlist::drawStatus() {
  std::vector<StatusField> fields;
  std::vector<std::string> view;
  const size_t columns = terminalColumns();
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    if (!shared.current.player)
      return false;
    fields = statusFields(shared.current);
    if (showPatterns_ && terminalDrawsViews())
      view = patternView(*shared.current.player, int(terminalRows()), int(columns));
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
  return true;
}

int Playlist::start() {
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
  std::fputs(std::exchange(first.notes, "").c_str(), stderr);
  if (!first.player)
    return usageStatus_ != 0 ? usageStatus_ : 1;
  // The banner greets a listener at a terminal; a log or a pipe gets only
  // the modules' lines.
  if (status_) {
    // Fitted to the terminal by words.
    const size_t width = std::max<size_t>(terminalColumns(), 2) - 1;
    std::printf("fcreplay %s\n", versionString());
    std::fputs(
        wrapWords("Plays Future Composer (SMOD and FC14) modules; press Escape to stop", width)
            .c_str(),
        stdout);
    std::fputs(("\n" + std::string(std::min<size_t>(37, width), '=') + "\n").c_str(), stdout);
  }
  announce(first);
  if (status_) {
    // A short summary under the first lines.
    const ModuleDetails details = first.player->details();
    std::printf("%s, %u track steps, one pass %s\n",
                details.variant == Variant::fc14 ? "FC14" : "SMOD", details.trackSteps,
                first.firstPass != 0 ? clockText(first.firstPass, false, options_.rate).c_str()
                                     : "endless");
    std::fflush(stdout);
  }
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.current = std::move(first);
    shared.played = 0;
    shared.listEnded = paths_.size() == 1;
    shared.nextWanted = paths_.size() > 1;
  }
  helper_ = std::thread([this] { helperLoop(); });
  return 0;
}

int Playlist::startSound() {
  // -d, else the device the environment names, else ALSA's default.
  std::optional<std::string> device = options_.device;
  bool deviceFromEnvironment = false;
  if (const char *named = std::getenv("FCREPLAY_DEVICE"); !device && named && *named) {
    device = named;
    deviceFromEnvironment = true;
  }
  std::string error = soundStart(device, playbackFill, options_.rate);
  if (error.empty())
    return 0;
  soundStop();
  std::fprintf(stderr, "fcreplay: cannot start the sound output: %s\n", error.c_str());
  if (deviceFromEnvironment)
    std::fprintf(stderr,
                 "fcreplay: the device is named by the environment variable "
                 "FCREPLAY_DEVICE=%s\n",
                 terminalText(*device).c_str());
  std::fputs(soundStartHint().c_str(), stderr);
  return 1;
}

// Sleep until a key, a signal, a module switch or the end (the output
// thread wakes the poll); wake on time only to redraw the status line and
// to end the play-out.
int Playlist::waitMilliseconds() const {
  const auto msUntil = [](Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, 1000));
  };
  int wait = -1;
  if (status_)
    wait = msUntil(lastDraw_ + std::chrono::milliseconds(201));
  if (playingOut_) // playing out: look again soon
    wait = wait < 0 ? 20 : std::min(wait, 20);
  if (wait < 0) // once a second at least: has the sound output given up?
    wait = 1000;
  return wait;
}

bool Playlist::handleKey(Key key) {
  if (key == Key::quit)
    return true;
  bool soundChanged = true;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    if (key == Key::patterns) {
      showPatterns_ = !showPatterns_;
      lastDraw_ = Clock::now() - std::chrono::seconds(1);
    } else if (!moveKey(key)) {
      soundChanged = soundKey(key);
    }
  }
  if (key == Key::help)
    showKeyHelp();
  if (!soundChanged)
    sayLine("The LED filter (key l) works in the a500 and a1200 models: press m to choose one.");
  return false;
}

bool Playlist::moveKey(Key key) {
  switch (key) {
  case Key::pause:
    shared.paused = !shared.paused;
    return true;
  case Key::previous:
  case Key::next:
    shared.stepMove += key == Key::next ? 1 : -1;
    shared.work.notify_one();
    return true;
  case Key::seekBack:
  case Key::seekForward: {
    const int64_t step = int64_t(seekStepSeconds * options_.rate);
    shared.seekMove += key == Key::seekForward ? step : -step;
    shared.work.notify_one();
    return true;
  }
  case Key::nextSong:
    // Ends the current module as if it had reached its end.
    if (shared.current.player && paths_.size() > 1)
      shared.current.limit = shared.played;
    return true;
  case Key::previousSong:
    if (paths_.size() > 1) {
      ++shared.previousWanted;
      shared.work.notify_one();
    }
    return true;
  default:
    return false;
  }
}

bool Playlist::soundKey(Key key) {
  Player *player = shared.current.player.get();
  switch (key) {
  case Key::louder:
  case Key::softer:
    shared.volume =
        key == Key::louder ? std::min(shared.volume + 10, 400) : std::max(shared.volume - 10, 0);
    if (player)
      player->setVolume(shared.volume);
    return true;
  case Key::mute1:
  case Key::mute2:
  case Key::mute3:
  case Key::mute4:
    shared.muteMask ^= 1u << (static_cast<int>(key) - static_cast<int>(Key::mute1));
    if (player)
      player->setMuteMask(shared.muteMask);
    return true;
  case Key::model: // exact, a500, a1200, exact, ...
    shared.model = shared.model == RenderModel::exact  ? RenderModel::a500
                   : shared.model == RenderModel::a500 ? RenderModel::a1200
                                                       : RenderModel::exact;
    if (player)
      player->setRenderModel(shared.model);
    return true;
  case Key::led:
    // As --led: the filter belongs to the a500 and a1200 models.
    if (shared.model == RenderModel::exact)
      return false;
    shared.led = !shared.led;
    if (player)
      player->setLedFilter(shared.led);
    return true;
  default:
    return true;
  }
}

void Playlist::showKeyHelp() {
  std::lock_guard<std::mutex> screen(console_);
  clearStatus();
  std::fputs("Keys:\n", stdout);
  const size_t columns = terminalColumns();
  std::fputs(wrapWords(keyHelpText(), columns > 1 ? columns - 1 : 0).c_str(), stdout);
  std::fflush(stdout);
}

void Playlist::sayLine(const std::string &text) {
  clearStatus();
  std::fputs(wrapWords(text, std::max<size_t>(terminalColumns(), 2) - 1).c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

bool Playlist::followList() {
  size_t number = 0;
  unsigned generation = 0;
  bool finished = false;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    number = shared.current.number;
    generation = shared.generation;
    finished = shared.finished;
  }
  if (generation != generationSeen_) {
    generationSeen_ = generation;
    playingOut_ = false;
    Slot shown;
    shown.number = number;
    {
      std::lock_guard<std::mutex> guard(shared.lock);
      shown.notes = std::exchange(shared.current.notes, "");
    }
    announce(shown);
  }
  if (finished) {
    // Let the sound already handed to the device play out.
    if (!playingOut_) {
      playingOut_ = true;
      finishedAt_ = Clock::now();
    } else if (Clock::now() - finishedAt_ > soundPlayOut()) {
      return true;
    }
  }
  return false;
}

void Playlist::redrawStatus() {
  if (KeyInput::takeResumed())
    lastDraw_ = Clock::now() - std::chrono::seconds(1);
  if (status_ && Clock::now() - lastDraw_ > std::chrono::milliseconds(showPatterns_ ? 40 : 200)) {
    std::lock_guard<std::mutex> screen(console_);
    if (!statusHeld_)
      drawStatus();
    lastDraw_ = Clock::now();
  }
}

int Playlist::finish(bool outputFailed) {
  soundStop();
  {
    // The last status stays on the screen; the pattern view goes.
    std::lock_guard<std::mutex> screen(console_);
    finishStatus();
    status_ = false; // the helper draws nothing from here on
  }
  {
    // What was found about the modules after the last one played.
    std::lock_guard<std::mutex> guard(shared.lock);
    if (!shared.pending.player)
      std::fputs(std::exchange(shared.pending.notes, "").c_str(), stderr);
  }
  if (outputFailed) {
    std::fprintf(stderr, "fcreplay: the sound output stopped: %s\n", soundError().c_str());
    return 1;
  }
  return failed_ ? 1 : 0;
}

int Playlist::run() {
  if (int status = start(); status != 0)
    return status;
  KeyInput input;
  if (int status = startSound(); status != 0)
    return status;
  lastDraw_ = Clock::now() - std::chrono::seconds(1);
  bool quit = false;
  bool outputFailed = false;
  while (!quit && !KeyInput::stopSignalled()) {
    if (!soundRunning()) {
      outputFailed = true;
      break;
    }
    for (Key key : input.poll(waitMilliseconds()))
      quit = handleKey(key) || quit;
    if (quit || followList())
      break;
    redrawStatus();
  }
  return finish(outputFailed);
}

} // namespace

int playModules(const std::vector<std::string> &paths, const Options &options) {
  auto *list = new Playlist(paths, options);
  const int status = list->run(); // the terminal is restored on the way out
  if (!list->stopHelper()) {
    // The helper is still inside a long operation of the player (a seek or
    // a length search): the program ends without waiting for it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  delete list;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.current = Slot{};
    shared.pending = Slot{};
  }
  return status;
}

} // namespace fcreplay::cli
