// The state behind a Player: the module's bytes, the engine that plays them,
// the pass count, the settings and the published position.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "module/imageUndo.h"
#include "player/passCount.h"
#include "replay/engine.h"
#include "support/publishedValue.h"

namespace fcreplay {

struct Player::Impl {
  // The one copy of the module: the file's bytes followed by the 8 spare
  // bytes that take the silent sequence. The engine plays it and writes into
  // it; `writes` keeps what it replaced, so that the file's bytes can be had
  // back (fileView) and every start begins from them.
  std::vector<uint8_t> image;
  size_t fileSize = 0;
  ImageUndo writes;
  std::unique_ptr<fcEngine> engine;

  PassCount count;
  uint32_t startStep = 0; // the step the engine last started at
  uint8_t startSpeed = 0; // the speed it started with
  int repeat = -1;        // passes after the first; -1: for ever
  bool songEnded = false; // the repeat count has ended the song
  uint64_t frames = 0;    // frames since the last load, restart or seek
  uint64_t frameBase = 0; // song time at the last seek
  // Output frames per second; the engine's mixer runs at it from every start.
  uint32_t rate = defaultSampleRate;

  std::atomic<unsigned> mute{0};
  std::atomic<int> stereo{100};
  std::atomic<int> volume{100};
  std::atomic<RenderModel> model{RenderModel::exact};
  std::atomic<bool> led{false};
  // The model and LED filter the engine's mixer is set to (rendering thread).
  RenderModel modelInUse = RenderModel::exact;
  bool ledInUse = false;

  // The rendering thread updates `working` after every tick and hands a copy
  // to `published` at the end of every render call; readers copy
  // `published` without ever holding the renderer up (publishedValue.h).
  struct Snapshot {
    Position position;
    ChannelState channels[channelCount];
    uint32_t startStep = 0;
    uint32_t startSpeed = 0;
  };
  Snapshot working;
  PublishedValue<Snapshot> published;

  // Checkpoints of the song played from step 0, taken as renders and seeks
  // run through it: each the complete state of the playing engine at a song
  // time that is a multiple of `checkpointInterval` frames (the engine with
  // its channels, voices and mixer, the band-limited models' state included;
  // the engine's writes into the image; the pass count; the published
  // snapshot). A seek starts from the last one before its target, so it
  // renders at most one interval. They hold for the settings that shape the
  // engine's state (`CheckpointKey`) and are dropped when those change. At
  // most maxCheckpoints: when full, every other one goes and the interval
  // doubles.
  //
  // Renders take them only while the engine plays the song as it goes from
  // step 0 with those settings (`onSongLine`), and only into slots made
  // beforehand (`spare`: renderCheckpointSlots of them at the load, more by
  // seeks), so that rendering allocates nothing; when none is left, every
  // other checkpoint goes and the interval doubles, freeing slots.
  struct CheckpointKey {
    RenderModel model = RenderModel::exact;
    bool led = false;
    unsigned mute = 0;
    uint32_t rate = 0; // output frames per second
    bool operator==(const CheckpointKey &) const = default;
  };
  struct Checkpoint {
    uint64_t frame = 0;
    PassCount count;
    ImageUndo writes; // showing the file's bytes: it holds the written ones
    Snapshot working;
    std::unique_ptr<unsigned char[]> engine; // saveEngine's copy
  };
  static constexpr uint32_t firstCheckpointSeconds = 10;
  static constexpr size_t renderCheckpointWrites = 128;
  // The most memory the slots may take (setCheckpointBudget).
  size_t budget = defaultCheckpointBudget;
  // The memory of one slot, and the slots the budget allows.
  static size_t slotBytes();
  size_t slotLimit() const { return budget / slotBytes(); }
  // Makes slots until there are `count` in all (at most slotLimit()), and
  // room in both lists for all of them; false when there is not the memory.
  bool makeSlots(size_t count);
  // Frees the slots beyond the budget, thinning the checkpoints if need be.
  void trimSlots();
  std::vector<std::unique_ptr<Checkpoint>> checkpoints; // by song time
  std::vector<std::unique_ptr<Checkpoint>> spare;       // slots not in use
  uint64_t checkpointInterval = firstCheckpointSeconds * 44100;
  CheckpointKey checkpointKey;
  // The engine plays the song from step 0 with checkpointKey's settings and
  // `frames` is its song time.
  bool onSongLine = false;
  uint8_t firstSpeed = 0; // the speed of a start at step 0

  // What the module's header and its song tell, read once at the load from
  // the file's bytes and only read afterwards (startStep and startSpeed come
  // from the published snapshot), so that any thread may read them while
  // another renders.
  ModuleDetails details;
  std::vector<Damage> damage;
  ModuleDetails readDetails();
  std::vector<Damage> readDamage();

  // Starts the engine at `step` on the file's bytes.
  bool start(uint32_t step);
  // Goes to song time `frame` of the song played from step 0, from the last
  // checkpoint before it; stops early at the end of the song when the repeat
  // count ends it there.
  bool seekTo(uint64_t frame);
  // A seek in slices: seekBegin sets the engine at the last checkpoint
  // before `frame` (or the song's start); seekSlice moves it on by at most
  // `maxFrames` (at least to the next tick boundary) and says whether it
  // stands at the target.
  bool seekBegin(uint64_t frame);
  bool seekSlice(uint64_t maxFrames);
  bool seekPending = false;
  bool seeking = false; // skipTo runs: ticks take no snapshot
  uint64_t seekTarget = 0;
  // While set, publish() leaves the published snapshot as it is.
  bool holdPublish = false;
  // Keeps the state at `frames` as a checkpoint, in a new slot only when
  // `mayAllocate`.
  void takeCheckpoint(bool mayAllocate);
  // Every other checkpoint goes to the spare slots; the interval doubles.
  void thinCheckpoints();
  void dropCheckpoints();
  void restoreCheckpoint(const Checkpoint &checkpoint);
  // At the start of a render: whether the engine is still on the song line,
  // its settings those of the checkpoints.
  void followSongLine();
  // The file's bytes, in the image until the engine next runs.
  std::span<const uint8_t> fileView();
  // Sets the engine's mixer to the chosen render model, if it is not yet.
  void takeModel();
  // Renders into `out` with the settings; returns the frames rendered. With
  // `floats`, also writes the frames there as floats: in the band-limited
  // models the analogue stage's output before rounding, scaled in floating
  // point; in the exact model sample / 32768.
  size_t renderFrames(int16_t *out, size_t frameCount, float *floats = nullptr);
  // A run of `run` frames of the mix into `out` with the stereo width and
  // volume, and into `floats` (when not null) as renderFrames tells.
  void mixRun(int16_t *out, float *floats, uint32_t run, int width, int gain);
  // The part of mixRun after the mixer: the stereo width and volume applied
  // to the run's frames in `out`, and the floats.
  void applySettings(int16_t *out, float *floats, uint32_t run, int width, int gain);
  // `run`, shortened to end at the next checkpoint's song time while renders
  // take checkpoints.
  size_t toNextCheckpoint(size_t run) const;
  // Counts `run` frames rendered, and takes the checkpoint due there.
  void passFrames(size_t run);
  // Stems: each channel rendered on its own for the same frames as the mix,
  // in the same call (renderStemFrames). Made at the load, so that rendering
  // allocates nothing.
  static constexpr uint32_t stemBlockFrames = 1024;
  struct Stems {
    // Each channel's own band-limited mixer (its steps and analogue stage).
    paulaMixer paula[channelCount];
    // Each channel's frames of one run before the stereo and volume settings:
    // the exact mixer's samples, or the analogue stage's output / 32768.
    int16_t raw[channelCount][2 * stemBlockFrames];
    float floats[channelCount][2 * stemBlockFrames];
    // The 16-bit frames behind a float render.
    int16_t mix16[2 * stemBlockFrames];
    int16_t stems16[channelCount][2 * stemBlockFrames];
    // The model the channels' mixers were split for.
    RenderModel model = RenderModel::exact;
    bool led = false;
    uint32_t rate = 0;
  };
  std::unique_ptr<Stems> stems; // made at the first stems render
  bool makeStems();
  // The channels' mixers go on from where the last stems render left them:
  // nothing has run the engine since.
  bool stemsInStep = false;
  // Splits the playing mixer's band-limited state into the channels' mixers
  // (paulaMixerSettle, paulaMixerTakeRest): each at rest on its own voices,
  // the rest of the mix's memory with one channel of each side.
  void splitMixer();
  // Renders the mix into `mix` as renderFrames does and each channel into
  // stems16[j]; with `mixFloats`, the float frames too (stemFloats[j] for the
  // channels). Returns the frames rendered.
  size_t renderStemFrames(int16_t *mix, int16_t *const *stems16, float *mixFloats,
                          float *const *stemFloats, size_t frameCount);
  // One run of renderStemFrames into block (the mix) and the stems at frame
  // `at`: in the exact model from each channel's voices mixed once
  // (exactStemRun); otherwise each channel mixed alone, then the mix
  // (mixedStemRun).
  void exactStemRun(int16_t *block, float *floats, uint32_t run, int width, int gain,
                    int16_t *const *stems16, float *const *stemFloats, size_t at);
  void mixedStemRun(int16_t *block, float *floats, uint32_t run, int width, int gain,
                    int16_t *const *stems16, float *const *stemFloats, size_t at);
  // Advances the song to song time `target` (mixing only where the sound
  // after it needs it) and taking checkpoints on the way; stops early when
  // the repeat count ends the song.
  void skipTo(uint64_t target);
  void takeSnapshot();
  void publish();
  // A second engine for searches that run the song without mixing, started
  // at `step` on the file's bytes as a fresh load would be. It plays the
  // player's image: the playing engine's writes are kept aside while it
  // runs, and its own are taken back when it goes, so that the image holds
  // no second copy and is as before afterwards. Only one at a time, and the
  // playing engine does not run while it exists.
  class Shadow {
  public:
    Shadow(Impl &impl, uint32_t step);
    ~Shadow();
    Shadow(const Shadow &) = delete;
    Shadow &operator=(const Shadow &) = delete;
    // Null when the module could not be started.
    fcEngine *engine() const { return engine_.get(); }

  private:
    Impl &impl_;
    ImageUndo writes_;
    std::unique_ptr<fcEngine> engine_;
  };
};

} // namespace fcreplay
