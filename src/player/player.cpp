// The player object: loading, rendering with the settings, the repeat count,
// restarts and seeks, the published position, and the song's length.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fcreplay/fcreplay.hpp"
#include "mixer/renderModel.h"
#include "module/format.h"
#include "module/moduleLayout.h"
#include "module/moduleProbe.h"
#include "player/engineImage.h"
#include "player/playerImpl.h"
#include "player/stereoVolume.h"
#include "support/fileOpen.h"

#ifndef FCREPLAY_VERSION
#define FCREPLAY_VERSION "0.0.0"
#endif
#ifndef FCREPLAY_VERSION_NUMBER
#define FCREPLAY_VERSION_NUMBER 0
#endif

namespace fcreplay {

namespace {

Result failure(Status status, std::string message) { return {status, std::move(message)}; }

// The player's tick routine: the engine tick with the pass count, then the
// mute mask, the snapshot and the repeat count.
void playerTick(fcMixer &mixer) {
  auto &impl = *static_cast<Player::Impl *>(mixer.tickContext);
  fcEngine &engine = *impl.engine;
  countedTick(engine, impl.count);
  const unsigned mask = impl.mute.load(std::memory_order_relaxed);
  if (mask != impl.checkpointKey.mute)
    impl.onSongLine = false; // the checkpoints' song has other channels muted
  for (uint32_t j = 0; j < channelCount; ++j)
    if (mask & (1u << j))
      engine.voices[j].mixVolume = 0;
  if (!impl.seeking)
    impl.takeSnapshot();
  if (impl.repeat >= 0 && impl.count.passes > uint32_t(impl.repeat))
    impl.songEnded = true;
}

// Reads a whole module file, a regular file of at most maxModuleBytes, into
// `image`, followed by the spare bytes (0).
Result readFile(const char *path, std::vector<uint8_t> &image) {
  // Regular files only: a FIFO or a device is refused without blocking.
  std::string why;
  uint64_t size = 0;
  const int fd = openRegularFile(path, size, why);
  if (fd < 0)
    return failure(Status::fileError, why);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (size > maxModuleBytes)
    return failure(Status::tooLarge, "larger than " + std::to_string(maxModuleBytes >> 20) +
                                         " MiB, which no module is");
  try {
    image.resize(size_t(size) + silentSequenceSize);
  } catch (const std::bad_alloc &) {
    return failure(Status::noMemory, "not enough memory");
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, image.data() + done, size_t(size) - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return failure(Status::fileError, std::strerror(errno));
    if (got == 0)
      return failure(Status::fileError, "short read");
    done += size_t(got);
  }
  return {};
}

} // namespace

const char *versionString() { return FCREPLAY_VERSION; }

const char *renderModelName(RenderModel model) {
  switch (model) {
  case RenderModel::a500:
    return "a500";
  case RenderModel::a1200:
    return "a1200";
  case RenderModel::exact:
    break;
  }
  return "exact";
}
uint32_t versionNumber() { return FCREPLAY_VERSION_NUMBER; }

// ---------------------------------------------------------------------------
// Impl

bool Player::Impl::start(uint32_t step) {
  // A start begins from an engine as it is made: the channels, the voices,
  // the directory and the render loop's clock all fresh (the tick runs at
  // the first frame rendered after it), with nothing allocated.
  stemsInStep = false;
  writes.restore(image.data());
  std::destroy_at(engine.get());
  std::construct_at(engine.get());
  engine->imageUndo = &writes;
  if (!engine->fcOpen(image.data(), uint32_t(image.size()), step))
    return false;
  engine->tickRoutine = playerTick;
  engine->tickContext = this;
  mixerSetRate(*engine, rate);
  // The fresh engine mixes exactly; the chosen model is taken at the next
  // render.
  modelInUse = RenderModel::exact;
  ledInUse = false;
  startStep = step;
  startSpeed = engine->speed;
  songEnded = false;
  onSongLine = step == 0;
  frames = 0;
  frameBase = 0;
  working.position.ticks = 0;
  takeSnapshot();
  working.position.row = -1;
  for (ChannelState &c : working.channels)
    c.row = -1;
  publish();
  return true;
}

std::span<const uint8_t> Player::Impl::fileView() {
  writes.showOriginal(image.data());
  return {image.data(), fileSize};
}

namespace {
// The number of the sequence whose data begins at image offset `at` (`head`
// bytes into its 64-byte block), or -1.
int sequenceNumber(int32_t at, uint32_t start, uint32_t count, uint32_t head) {
  const int64_t offset = int64_t(at) - int64_t(start) - head;
  if (offset < 0 || offset % sequenceSize != 0 || offset / sequenceSize >= count)
    return -1;
  return int(offset / sequenceSize);
}
} // namespace

void Player::Impl::takeSnapshot() {
  const fcEngine &e = *engine;
  const unsigned mask = mute.load(std::memory_order_relaxed);
  Position &p = working.position;
  p.ticks = count.ticks;
  p.passes = count.passes;
  p.trackStep = e.channels[0].trackPos / trackStepBytes;
  p.row = e.channels[0].patternPos >= 2 ? e.channels[0].patternPos / 2 - 1 : -1;
  p.speed = e.speed;
  for (uint32_t j = 0; j < channelCount; ++j) {
    const fcChannel &ch = e.channels[j];
    ChannelState &c = working.channels[j];
    c.period = e.voices[j].mixPeriod;
    c.volume = e.voices[j].mixVolume;
    c.note = ch.note;
    c.sound = ch.soundShown;
    c.instrument = ch.instrumentShown;
    c.trackStep = ch.trackPos / trackStepBytes;
    c.row = ch.patternPos >= 2 ? ch.patternPos / 2 - 1 : -1;
    c.muted = (mask >> j) & 1u;
    c.freqSeq = sequenceNumber(ch.freqSeq, e.moduleInfo.freqSeqStart, e.moduleInfo.freqSeqCount, 0);
    c.freqSeqPos = ch.freqSeqPos;
    c.volSeq = sequenceNumber(ch.volSeq, e.moduleInfo.volSeqStart, e.moduleInfo.volSeqCount,
                              volSeqHeadSize);
    c.volSeqPos = ch.volSeqPos;
  }
}

void Player::Impl::publish() {
  if (holdPublish)
    return;
  working.position.frames = frameBase + frames;
  working.startStep = startStep;
  working.startSpeed = startSpeed;
  // Once per render call, without a lock: readers never hold the renderer
  // up, and the state after the last call is always the one they see.
  published.store(working);
}

void Player::Impl::takeModel() {
  const RenderModel wanted = model.load(std::memory_order_relaxed);
  const bool ledWanted = wanted != RenderModel::exact && led.load(std::memory_order_relaxed);
  if (wanted == modelInUse && ledWanted == ledInUse)
    return;
  const mixModel chosen = wanted == RenderModel::a500    ? mixModel::a500
                          : wanted == RenderModel::a1200 ? mixModel::a1200
                                                         : mixModel::exact;
  mixerSetModel(*engine, chosen, ledWanted);
  modelInUse = wanted;
  ledInUse = ledWanted;
}

size_t Player::Impl::renderFrames(int16_t *out, size_t frameCount, float *floats) {
  stemsInStep = false;
  writes.showWritten(image.data());
  takeModel();
  followSongLine();
  const int width = stereo.load(std::memory_order_relaxed);
  const int gain = volume.load(std::memory_order_relaxed);
  size_t done = 0;
  while (done < frameCount && !songEnded) {
    size_t run = std::min<size_t>(frameCount - done, size_t(1) << 20);
    if (repeat >= 0) {
      // The song may end at the next tick boundary: render up to it, so that
      // the tick that ends it runs before anything of the next pass is mixed.
      const uint32_t toBoundary = engine->framesLeft != 0 ? engine->framesLeft : engine->tickFrames;
      run = std::min<size_t>(run, toBoundary);
    }
    run = toNextCheckpoint(run);
    mixRun(out + 2 * done, floats != nullptr ? floats + 2 * done : nullptr, uint32_t(run), width,
           gain);
    done += run;
    passFrames(run);
  }
  publish();
  return done;
}

size_t Player::Impl::toNextCheckpoint(size_t run) const {
  if (!onSongLine)
    return run;
  return std::min<uint64_t>(run, (frames / checkpointInterval + 1) * checkpointInterval - frames);
}

void Player::Impl::mixRun(int16_t *out, float *floats, uint32_t run, int width, int gain) {
  const bool unrounded = floats != nullptr && modelInUse != RenderModel::exact;
  if (unrounded)
    engine->paula.floatOut = floats;
  mixerRender(*engine, out, run * 4);
  engine->paula.floatOut = nullptr;
  applySettings(out, floats, run, width, gain);
}

void Player::Impl::applySettings(int16_t *out, float *floats, uint32_t run, int width, int gain) {
  const bool unrounded = floats != nullptr && modelInUse != RenderModel::exact;
  if (width != 100)
    applyStereo(out, run, width);
  if (gain != 100)
    applyVolume(out, run, gain);
  if (unrounded) {
    if (width != 100)
      applyStereo(floats, run, width);
    if (gain != 100)
      applyVolume(floats, run, gain);
  } else if (floats != nullptr) {
    for (size_t i = 0; i < 2 * size_t{run}; ++i)
      floats[i] = float(out[i]) / 32768.0f;
  }
}

void Player::Impl::passFrames(size_t run) {
  frames += run;
  if (onSongLine && frames % checkpointInterval == 0 &&
      (checkpoints.empty() || checkpoints.back()->frame < frames))
    takeCheckpoint(false);
}

namespace {

// Division of an integer in units of 1/200 by 200 and by 100 for the volume,
// rounding half away from zero, as applyStereo and applyVolume round.
// The magnitude plus a half is positive, so truncating it is its floor (one
// conversion, no floor).
int32_t roundHalfAway(double value) {
  const auto away = static_cast<int32_t>(value < 0 ? -value + 0.5 : value + 0.5);
  return value < 0 ? -away : away;
}

int16_t clipSample(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// Splits a run of the mix (`block`, with the stereo and volume settings)
// into the channels: value(j, k) is channel j's sample k of the run (frame
// k / 2, side k % 2) before the settings, in 16-bit units. Each channel with
// the settings, in double (each exact multiple of 1/200 of a unit in the exact
// model). Rounded one by one, the four may miss the mix by a unit or two;
// where the mix does not clip, the missing units go to the channels whose
// values lie nearest to the next unit that way, so that the four add up to
// the mix and each stays within one unit of its value.
template <typename Value>
void splitRun(const Value &value, const int16_t *block, uint32_t run, double same, double other,
              bool exact, int16_t *const *stems16, float *const *stemFloats, size_t at) {
  for (uint32_t i = 0; i < run; ++i) {
    for (uint32_t side = 0; side < 2; ++side) {
      double y[channelCount];
      int32_t r[channelCount];
      int32_t sum = 0;
      for (uint32_t j = 0; j < channelCount; ++j) {
        y[j] = value(j, 2 * i + side) * same + value(j, 2 * i + (side ^ 1)) * other;
        r[j] = roundHalfAway(y[j]);
        sum += r[j];
      }
      const int32_t target = block[2 * i + side];
      int32_t missing = target - sum;
      if (target > INT16_MIN && target < INT16_MAX && missing != 0 && std::abs(missing) <= 4) {
        const int32_t sign = missing > 0 ? 1 : -1;
        for (; missing != 0; missing -= sign) {
          uint32_t pick = 0;
          for (uint32_t j = 1; j < channelCount; ++j)
            if ((y[j] - r[j]) * sign > (y[pick] - r[pick]) * sign)
              pick = j;
          r[pick] += sign;
        }
      }
      for (uint32_t j = 0; j < channelCount; ++j) {
        const int16_t sample = clipSample(r[j]);
        stems16[j][2 * (at + i) + side] = sample;
        if (stemFloats != nullptr)
          stemFloats[j][2 * (at + i) + side] =
              exact ? float(sample) / 32768.0f : float(y[j] / 32768.0);
      }
    }
  }
}

} // namespace

size_t Player::Impl::renderStemFrames(int16_t *mix, int16_t *const *stems16, float *mixFloats,
                                      float *const *stemFloats, size_t frameCount) {
  writes.showWritten(image.data());
  takeModel();
  followSongLine();
  fcEngine &e = *engine;
  Stems &st = *stems;
  const bool exact = modelInUse == RenderModel::exact;
  if (!exact &&
      (!stemsInStep || st.model != modelInUse || st.led != ledInUse || st.rate != e.paula.rate))
    splitMixer();
  const int width = stereo.load(std::memory_order_relaxed);
  const int gain = volume.load(std::memory_order_relaxed);
  size_t done = 0;
  while (done < frameCount && !songEnded) {
    mixerRunDueTick(e);
    const auto run = static_cast<uint32_t>(toNextCheckpoint(
        std::min<size_t>({frameCount - done, size_t{stemBlockFrames}, e.framesLeft})));
    if (run == 0)
      break;
    int16_t *block = mix + 2 * done;
    float *blockFloats = mixFloats != nullptr ? mixFloats + 2 * done : nullptr;
    const uint32_t count = std::min<uint32_t>(e.voiceCount, voiceTotal);
    if (exact && e.mixRoutine == mixStereo && count >= 2)
      exactStemRun(block, blockFloats, run, width, gain, stems16, stemFloats, done);
    else
      mixedStemRun(block, blockFloats, run, width, gain, stems16, stemFloats, done);
    done += run;
    passFrames(run);
  }
  stemsInStep = true;
  publish();
  return done;
}

// Each channel's voices (voice i belongs to channel i mod 4, all on side
// i mod 2) mixed once into a lane of their own; the mix is the wrapping sum of
// each side's two lanes, which is mixStereo's output, and the voices end where
// mixStereo leaves them.
void Player::Impl::exactStemRun(int16_t *block, float *floats, uint32_t run, int width, int gain,
                                int16_t *const *stems16, float *const *stemFloats, size_t at) {
  fcEngine &e = *engine;
  Stems &st = *stems;
  static_assert(sizeof(st.raw[0]) / sizeof(int16_t) >= stemBlockFrames + stemLanePadding);
  for (uint32_t j = 0; j < channelCount; ++j)
    mixVoicesToLane(e, 0x11111111u << j, st.raw[j], run);
  const int16_t *lane[channelCount] = {st.raw[0], st.raw[1], st.raw[2], st.raw[3]};
  for (uint32_t i = 0; i < run; ++i) {
    block[2 * i] = static_cast<int16_t>(lane[0][i] + lane[2][i]);
    block[2 * i + 1] = static_cast<int16_t>(lane[1][i] + lane[3][i]);
  }
  // mixerRender's count of the tick's frames, and the tick due at its end.
  e.framesLeft -= run;
  if (e.framesLeft == 0)
    mixerRunDueTick(e);
  applySettings(block, floats, run, width, gain);
  if (width == 100 && gain == 100) {
    // Each channel is its lane on its side and silence on the other; the
    // lanes' sum is the mix wherever it does not wrap.
    for (uint32_t j = 0; j < channelCount; ++j) {
      int16_t *out = stems16[j] + 2 * at;
      const uint32_t side = j % 2;
      for (uint32_t i = 0; i < run; ++i) {
        out[2 * i + side] = lane[j][i];
        out[2 * i + (side ^ 1)] = 0;
      }
      if (stemFloats != nullptr)
        for (uint32_t k = 0; k < 2 * run; ++k)
          stemFloats[j][2 * at + k] = float(out[k]) / 32768.0f;
    }
    return;
  }
  const double same = (100.0 + width) / 200.0 * gain / 100.0;
  const double other = (100.0 - width) / 200.0 * gain / 100.0;
  const auto value = [&lane](uint32_t j, uint32_t k) {
    return (k % 2) == (j % 2) ? double(lane[j][k / 2]) : 0.0;
  };
  splitRun(value, block, run, same, other, true, stems16, stemFloats, at);
}

// Each channel mixed alone for the run from the same voice state as the mix
// that follows: the exact mixer with the other channels' voices at volume 0,
// or the channel's own band-limited mixer on its own voices.
void Player::Impl::mixedStemRun(int16_t *block, float *floats, uint32_t run, int width, int gain,
                                int16_t *const *stems16, float *const *stemFloats, size_t at) {
  fcEngine &e = *engine;
  Stems &st = *stems;
  const bool exact = modelInUse == RenderModel::exact;
  const uint32_t count = std::min<uint32_t>(e.voiceCount, voiceTotal);
  mixVoice voices[voiceTotal];
  paulaClock clocks[voiceTotal];
  std::copy_n(e.voices, count, voices);
  std::copy_n(e.clocks, count, clocks);
  for (uint32_t j = 0; j < channelCount; ++j) {
    uint32_t mask = 0;
    for (uint32_t i = j; i < count; i += channelCount)
      mask |= 1u << i;
    if (exact) {
      for (uint32_t i = 0; i < count; ++i)
        if (((mask >> i) & 1u) == 0)
          e.voices[i].mixVolume = 0;
      e.mixRoutine(e, st.raw[j], run);
    } else if (j % 2 == 0) {
      // Channels j and j + 1 in one mixer, left and right.
      for (uint32_t i = j + 1; i < count; i += channelCount)
        mask |= 1u << i;
      st.paula[j].floatOut = st.floats[j];
      paulaMix(st.paula[j], std::span(e.voices, count), std::span(e.clocks, count), st.raw[j], run,
               mask);
      st.paula[j].floatOut = nullptr;
    }
    std::copy_n(voices, count, e.voices);
    std::copy_n(clocks, count, e.clocks);
  }
  // The mix, as render() makes it.
  mixRun(block, floats, run, width, gain);
  const double same = (100.0 + width) / 200.0 * gain / 100.0;
  const double other = (100.0 - width) / 200.0 * gain / 100.0;
  if (exact) {
    const auto value = [&st](uint32_t j, uint32_t k) { return double(st.raw[j][k]); };
    splitRun(value, block, run, same, other, true, stems16, stemFloats, at);
  } else {
    // Channel j on its own side of its pair's mixer, silent on the other.
    const auto value = [&st](uint32_t j, uint32_t k) {
      return (k % 2) == (j % 2) ? double(st.floats[j & ~1u][k]) * 32768.0 : 0.0;
    };
    splitRun(value, block, run, same, other, false, stems16, stemFloats, at);
  }
}

void Player::Impl::splitMixer() {
  fcEngine &e = *engine;
  Stems &st = *stems;
  // Each channel's mixer at rest on its own voices' levels, with the
  // playing one's filters.
  const uint32_t count = std::min<uint32_t>(e.voiceCount, voiceTotal);
  for (uint32_t j = 0; j < channelCount; ++j) {
    paulaMixer &channel = st.paula[j];
    channel = e.paula;
    channel.floatOut = nullptr;
    uint32_t mask = 0;
    for (uint32_t i = j; i < count; i += channelCount)
      mask |= 1u << i;
    paulaMixerSettle(channel, std::span(e.clocks, count), mask);
  }
  // What the mix's memory holds beyond that (the tails of its last steps,
  // its filters' ringing) goes to one channel of each side, so that the four
  // add up to the mix from the first frame; it dies out within
  // paulaSettleFrames. It goes to the side's loudest channel that is not
  // muted.
  const unsigned muted = mute.load(std::memory_order_relaxed);
  for (int side = 0; side < 2; ++side) {
    uint32_t to = uint32_t(side);
    int64_t loudest = -1;
    for (uint32_t j = uint32_t(side); j < channelCount; j += 2) {
      const int64_t level = std::abs(int64_t{st.paula[j].level[side]});
      if (((muted >> j) & 1u) == 0 && level > loudest) {
        loudest = level;
        to = j;
      }
    }
    const paulaMixer *others[channelCount / 2 - 1];
    size_t n = 0;
    for (uint32_t j = uint32_t(side); j < channelCount; j += 2)
      if (j != to)
        others[n++] = &st.paula[j];
    paulaMixerTakeRest(st.paula[to], e.paula, std::span(others, n), side);
  }
  // A channel sounds on one side only (its voices' side), and the analogue
  // stage's sides are independent, so channels 2 p and 2 p + 1 share one
  // mixer: paula[2 p], with the right side of paula[2 p + 1].
  for (uint32_t j = 1; j < channelCount; j += 2)
    takeSide(st.paula[j - 1], st.paula[j], 1);
  st.model = modelInUse;
  st.led = ledInUse;
  st.rate = e.paula.rate;
}

bool Player::Impl::makeStems() {
  if (stems)
    return true;
  try {
    stems = std::make_unique<Stems>();
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void Player::Impl::followSongLine() {
  if (!onSongLine)
    return;
  const CheckpointKey key{modelInUse, ledInUse, mute.load(std::memory_order_relaxed),
                          engine->outputRate};
  if (key == checkpointKey)
    return;
  if (frames == 0) {
    // The song starts here with these settings: the checkpoints of others go.
    dropCheckpoints();
    checkpointKey = key;
    checkpointInterval = uint64_t(firstCheckpointSeconds) * engine->outputRate;
  } else {
    onSongLine = false; // from here on the song sounds with other settings
  }
}

void Player::Impl::skipTo(uint64_t target) {
  stemsInStep = false;
  writes.showWritten(image.data());
  takeModel();
  // The voices move on by arithmetic, without mixing. The exact model's
  // mixer is then exactly where a render would have left it; the
  // band-limited models' steps and filters are set at rest on the voices'
  // levels (settled) and run for the settling time before any frame that is
  // heard or kept in a checkpoint, by which their past has died out.
  const bool bandLimited = modelInUse != RenderModel::exact;
  const uint64_t settling = bandLimited ? paulaSettleFrames(engine->outputRate) : 0;
  const bool keepsCheckpoints = slotLimit() > 0;
  bool settled = true;
  int16_t scratch[2 * 1024];
  // The snapshot is taken where it is kept (checkpoints) or heard (the
  // end), not at every tick on the way.
  seeking = true;
  while (frames < target && !songEnded) {
    // The next frame whose state counts: the target, or the next
    // checkpoint's song time.
    const uint64_t next = (frames / checkpointInterval + 1) * checkpointInterval;
    const uint64_t goal = keepsCheckpoints ? std::min(target, next) : target;
    // When the song may end, runs go no further than the next tick
    // boundary, so that the tick that ends it runs before anything else.
    const uint64_t toTick =
        repeat >= 0 ? (engine->framesLeft != 0 ? engine->framesLeft : engine->tickFrames)
                    : ~uint64_t{0};
    if (frames + settling < goal) {
      const uint64_t run = std::min(goal - settling - frames, toTick);
      mixerSkip(*engine, run);
      frames += run;
      settled = !bandLimited;
    } else {
      if (!settled) {
        paulaMixerSettle(engine->paula, engine->clocks);
        settled = true;
      }
      const auto run = uint32_t(std::min<uint64_t>({goal - frames, 1024, toTick}));
      mixerRender(*engine, scratch, run * 4);
      frames += run;
    }
    if (settled && frames % checkpointInterval == 0 &&
        (checkpoints.empty() || checkpoints.back()->frame < frames)) {
      takeSnapshot();
      takeCheckpoint(true);
    }
  }
  seeking = false;
  takeSnapshot();
  if (!settled) // the song ended before the target: heard from here
    paulaMixerSettle(engine->paula, engine->clocks);
}

size_t Player::Impl::slotBytes() {
  return sizeof(Checkpoint) + engineImageSize() + renderCheckpointWrites * 8;
}

bool Player::Impl::makeSlots(size_t count) {
  count = std::min(count, slotLimit());
  try {
    checkpoints.reserve(count);
    spare.reserve(count);
    while (checkpoints.size() + spare.size() < count) {
      auto slot = std::make_unique<Checkpoint>();
      slot->engine = std::make_unique<unsigned char[]>(engineImageSize());
      // Room for the writes a playing engine has made in most songs; a
      // render skips the checkpoints of a song that has made more.
      slot->writes.reserve(renderCheckpointWrites);
      spare.push_back(std::move(slot));
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void Player::Impl::trimSlots() {
  const size_t limit = slotLimit();
  if (limit == 0)
    dropCheckpoints();
  while (checkpoints.size() > limit)
    thinCheckpoints();
  while (!spare.empty() && checkpoints.size() + spare.size() > limit)
    spare.pop_back();
  if (limit == 0) {
    checkpoints.shrink_to_fit();
    spare.shrink_to_fit();
  }
}

void Player::Impl::thinCheckpoints() {
  checkpointInterval *= 2;
  auto kept = checkpoints.begin();
  for (auto &c : checkpoints) {
    if (c->frame % checkpointInterval != 0)
      spare.push_back(std::move(c)); // within the capacity reserved
    else if (&*kept != &c)
      *kept++ = std::move(c);
    else
      ++kept;
  }
  checkpoints.erase(kept, checkpoints.end());
}

void Player::Impl::dropCheckpoints() {
  for (auto &c : checkpoints)
    spare.push_back(std::move(c));
  checkpoints.clear();
}

void Player::Impl::takeCheckpoint(bool mayAllocate) {
  const size_t limit = slotLimit();
  if (limit == 0)
    return;
  if (checkpoints.size() >= limit || (spare.empty() && !mayAllocate)) {
    // Every other one goes; the rest lie twice as far apart.
    if (checkpoints.empty())
      return;
    thinCheckpoints();
    if (frames % checkpointInterval != 0)
      return;
  }
  std::unique_ptr<Checkpoint> slot;
  if (!spare.empty()) {
    slot = std::move(spare.back());
    spare.pop_back();
  } else {
    // Within the budget (the lists have room for every slot it allows).
    if (!makeSlots(checkpoints.size() + 1) || spare.empty())
      return; // no room for it: the seek goes on without it
    slot = std::move(spare.back());
    spare.pop_back();
  }
  if (writes.size() > slot->writes.capacity() && !mayAllocate) {
    spare.push_back(std::move(slot)); // its copy would allocate
    return;
  }
  slot->frame = frames;
  slot->count = count;
  slot->working = working;
  writes.showOriginal(image.data());
  try {
    slot->writes = writes;
  } catch (const std::bad_alloc &) {
    writes.showWritten(image.data());
    spare.push_back(std::move(slot));
    return;
  }
  writes.showWritten(image.data());
  saveEngine(*engine, slot->engine.get());
  checkpoints.push_back(std::move(slot));
}

void Player::Impl::restoreCheckpoint(const Checkpoint &checkpoint) {
  // The engine was copied from this very object, so the places it points to
  // inside itself (the channels' voices), at the image and at this state
  // are the ones it had.
  writes.restore(image.data());
  writes = checkpoint.writes;
  writes.showWritten(image.data());
  restoreEngine(*engine, checkpoint.engine.get());
  stemsInStep = false;
  count = checkpoint.count;
  working = checkpoint.working;
  frames = checkpoint.frame;
  frameBase = 0;
  startStep = 0;
  startSpeed = firstSpeed;
  modelInUse = checkpointKey.model;
  ledInUse = checkpointKey.led;
  songEnded = repeat >= 0 && count.passes > uint32_t(repeat);
}

bool Player::Impl::seekBegin(uint64_t frame) {
  const RenderModel wanted = model.load(std::memory_order_relaxed);
  const CheckpointKey key{wanted,
                          wanted != RenderModel::exact && led.load(std::memory_order_relaxed),
                          mute.load(std::memory_order_relaxed), engine->outputRate};
  if (!(key == checkpointKey)) {
    dropCheckpoints();
    checkpointInterval = uint64_t(firstCheckpointSeconds) * engine->outputRate;
    checkpointKey = key;
  }
  const auto after = std::upper_bound(
      checkpoints.begin(), checkpoints.end(), frame,
      [](uint64_t f, const std::unique_ptr<Checkpoint> &c) { return f < c->frame; });
  if (after != checkpoints.begin()) {
    restoreCheckpoint(**std::prev(after));
  } else {
    count = PassCount{};
    if (!start(0))
      return false;
  }
  songEnded = repeat >= 0 && count.passes > uint32_t(repeat);
  onSongLine = true;
  seekTarget = frame;
  seekPending = true;
  return true;
}

bool Player::Impl::seekSlice(uint64_t maxFrames) {
  if (!seekPending)
    return true;
  // At least to the next tick boundary, so that every call moves on.
  const uint64_t least = engine->framesLeft != 0 ? engine->framesLeft : engine->tickFrames;
  const uint64_t reach = frames + std::max(maxFrames, least);
  skipTo(std::min(reach, seekTarget));
  if (frames < seekTarget && !songEnded)
    return false;
  seekPending = false;
  return true;
}

bool Player::Impl::seekTo(uint64_t frame) {
  if (!seekBegin(frame))
    return false;
  seekSlice(~uint64_t{0} >> 1);
  return true;
}

Player::Impl::Shadow::Shadow(Impl &impl, uint32_t step) : impl_(impl) {
  impl_.writes.showOriginal(impl_.image.data());
  engine_ = std::make_unique<fcEngine>();
  engine_->imageUndo = &writes_;
  if (!engine_->fcOpen(impl_.image.data(), uint32_t(impl_.image.size()), step))
    engine_.reset();
}

Player::Impl::Shadow::~Shadow() {
  // The image shows the file's bytes again; the playing engine's writes go
  // back in before it next runs.
  writes_.restore(impl_.image.data());
}

namespace {

// Starts a player state whose image holds the module file's bytes and the
// spare bytes, and takes over the settings of the one it replaces.
Result startFresh(Player::Impl &fresh, const Player::Impl *old) {
  try {
    // Room for the writes of a start (the silent sequence, the silent words
    // of ten samples) and of the one-shot entries of ten full sample packs,
    // so that playing a well-formed module allocates nothing.
    fresh.writes.reserve(512);
    fresh.engine = std::make_unique<fcEngine>();
  } catch (const std::bad_alloc &) {
    return failure(Status::noMemory, "not enough memory");
  }
  if (old != nullptr)
    fresh.rate = old->rate;
  // The probe's rule on the whole file: a module with nothing to play is
  // refused, since its song would never end.
  const moduleRecognition recognised =
      recogniseModule(fresh.image.data(), fresh.fileSize, fresh.fileSize);
  if (recognised.verdict == moduleVerdict::noTrackStep)
    return failure(Status::noTrackStep,
                   boundedReader(fresh.fileView()).be32(hdrTrackTableLength) < trackStepSize
                       ? "the module holds no track step"
                       : "the module holds no track step whose pattern lies inside the file");
  if (recognised.verdict != moduleVerdict::playable || !fresh.start(0))
    return failure(Status::notModule, "not a Future Composer module (neither SMOD nor FC14)");
  fresh.firstSpeed = fresh.startSpeed;
  try {
    fresh.details = fresh.readDetails();
    fresh.damage = fresh.readDamage();
  } catch (const std::bad_alloc &) {
    return failure(Status::noMemory, "not enough memory");
  }
  if (old != nullptr) {
    // The settings stay with the player.
    fresh.mute.store(old->mute.load());
    fresh.stereo.store(old->stereo.load());
    fresh.volume.store(old->volume.load());
    fresh.model.store(old->model.load());
    fresh.led.store(old->led.load());
    fresh.repeat = old->repeat;
    fresh.budget = old->budget;
  }
  return {};
}

} // namespace

// ---------------------------------------------------------------------------
// Player

Player::Player() = default;
Player::~Player() = default;
Player::Player(Player &&) noexcept = default;
Player &Player::operator=(Player &&) noexcept = default;

Result Player::load(const char *path) {
  if (path == nullptr || *path == '\0')
    return failure(Status::invalidArgument, "no file name");
  // Read straight into the image the player keeps: a failed load frees it,
  // and leaves the player as it was.
  std::unique_ptr<Impl> fresh;
  try {
    fresh = std::make_unique<Impl>();
  } catch (const std::bad_alloc &) {
    return failure(Status::noMemory, "not enough memory");
  }
  if (Result read = readFile(path, fresh->image); !read)
    return read;
  fresh->fileSize = fresh->image.size() - silentSequenceSize;
  if (Result started = startFresh(*fresh, impl.get()); !started)
    return started;
  impl = std::move(fresh);
  return {};
}

Result Player::load(const void *data, size_t size) {
  if (data == nullptr && size != 0)
    return failure(Status::invalidArgument, "no module data");
  if (size > maxModuleBytes)
    return failure(Status::tooLarge, "larger than " + std::to_string(maxModuleBytes >> 20) +
                                         " MiB, which no module is");
  // Everything is built aside and taken over only once the module has been
  // recognised, so a failed load leaves the player as it was.
  std::unique_ptr<Impl> fresh;
  try {
    fresh = std::make_unique<Impl>();
    fresh->image.resize(size + silentSequenceSize, 0);
  } catch (const std::bad_alloc &) {
    return failure(Status::noMemory, "not enough memory");
  }
  if (size != 0)
    std::memcpy(fresh->image.data(), data, size);
  fresh->fileSize = size;
  if (Result started = startFresh(*fresh, impl.get()); !started)
    return started;
  impl = std::move(fresh);
  return {};
}

bool Player::isLoaded() const { return impl && impl->engine; }

size_t Player::render(int16_t *frames, size_t frameCount) {
  if (!isLoaded() || frames == nullptr || impl->seekPending)
    return 0;
  return impl->renderFrames(frames, frameCount);
}

size_t Player::render(float *frames, size_t frameCount) {
  if (!isLoaded() || frames == nullptr || impl->seekPending)
    return 0;
  int16_t block[2 * 1024];
  size_t done = 0;
  while (done < frameCount) {
    const size_t want = std::min<size_t>(frameCount - done, 1024);
    const size_t got = impl->renderFrames(block, want, frames + 2 * done);
    done += got;
    if (got < want)
      break;
  }
  return done;
}

size_t Player::renderStems(int16_t *mix, int16_t *const stems[channelCount], size_t frameCount) {
  if (!isLoaded() || mix == nullptr || stems == nullptr)
    return 0;
  for (uint32_t j = 0; j < channelCount; ++j)
    if (stems[j] == nullptr)
      return 0;
  if (impl->seekPending || !impl->makeStems())
    return 0;
  return impl->renderStemFrames(mix, stems, nullptr, nullptr, frameCount);
}

size_t Player::renderStems(float *mix, float *const stems[channelCount], size_t frameCount) {
  if (!isLoaded() || mix == nullptr || stems == nullptr)
    return 0;
  for (uint32_t j = 0; j < channelCount; ++j)
    if (stems[j] == nullptr)
      return 0;
  if (impl->seekPending || !impl->makeStems())
    return 0;
  Impl::Stems &st = *impl->stems;
  int16_t *const stems16[channelCount] = {st.stems16[0], st.stems16[1], st.stems16[2],
                                          st.stems16[3]};
  size_t done = 0;
  while (done < frameCount) {
    const size_t want = std::min<size_t>(frameCount - done, Impl::stemBlockFrames);
    float *const floats[channelCount] = {stems[0] + 2 * done, stems[1] + 2 * done,
                                         stems[2] + 2 * done, stems[3] + 2 * done};
    // The 16-bit frames go to the scratch blocks, from their start each time.
    const size_t got = impl->renderStemFrames(st.mix16, stems16, mix + 2 * done, floats, want);
    done += got;
    if (got < want)
      break;
  }
  return done;
}

void Player::setRepeatCount(int count) {
  if (!impl)
    impl = std::make_unique<Impl>();
  impl->repeat = std::max(count, -1);
  if (isLoaded())
    impl->songEnded = impl->repeat >= 0 && impl->count.passes > uint32_t(impl->repeat);
}
int Player::repeatCount() const { return impl ? impl->repeat : -1; }
bool Player::ended() const { return isLoaded() && impl->songEnded; }

Position Player::position() const {
  if (!isLoaded())
    return {};
  return impl->published.load().position;
}

ChannelState Player::channel(uint32_t j) const {
  if (!isLoaded() || j >= channelCount)
    return {};
  return impl->published.load().channels[j];
}

namespace {
Result stepOutOfRange(uint32_t step, uint32_t steps) {
  return failure(Status::outOfRange, "track step " + std::to_string(step) +
                                         " is beyond the track table (" + std::to_string(steps) +
                                         (steps == 1 ? " step)" : " steps)"));
}
} // namespace

Result Player::restart(uint32_t step) {
  if (!isLoaded())
    return failure(Status::notLoaded, "no module loaded");
  const uint32_t steps = trackSteps();
  if (step >= steps && step != 0)
    return stepOutOfRange(step, steps);
  // Starts from the file's bytes, as after a load, whatever the engine wrote
  // into them while playing; passes and frames count from here.
  impl->seekPending = false;
  impl->holdPublish = false;
  impl->count = PassCount{};
  if (!impl->start(step))
    return failure(Status::notModule, "the module can no longer be started");
  impl->takeSnapshot();
  impl->working.position.row = -1;
  impl->publish();
  return {};
}

Result Player::jumpToStep(uint32_t step) {
  const uint8_t speedInForce = isLoaded() ? impl->engine->speed : 0;
  if (Result r = restart(step); !r)
    return r;
  fcEngine &e = *impl->engine;
  // A step whose speed byte is 0 keeps the speed in force, as it does when
  // the song reaches it; the engine's own start there begins at speed 3.
  if (e.imageByte(uint32_t(e.channels[0].trackBase) + e.channels[0].trackPos + 12) == 0 &&
      speedInForce != 0) {
    e.speed = e.speedCount = speedInForce;
    impl->onSongLine = false; // not the speed the song has at its start
    impl->takeSnapshot();
    impl->working.position.row = -1;
    impl->publish();
  }
  return {};
}

namespace {
Result checkSeek(const Player &player, uint64_t frame) {
  if (!player.isLoaded())
    return failure(Status::notLoaded, "no module loaded");
  const uint32_t rate = player.sampleRate();
  if (frame > uint64_t(maxSearchTicks) * rate / ticksPerSecond)
    return failure(Status::outOfRange, "song time " + std::to_string(frame / rate) +
                                           " s is beyond the 24 hours a seek reaches");
  return {};
}
} // namespace

Result Player::seekFrame(uint64_t frame) {
  if (Result checked = checkSeek(*this, frame); !checked)
    return checked;
  impl->holdPublish = false;
  if (!impl->seekTo(frame))
    return failure(Status::notModule, "the module can no longer be started");
  impl->songEnded = impl->repeat >= 0 && impl->count.passes > uint32_t(impl->repeat);
  impl->publish();
  return {};
}

Result Player::seekBegin(uint64_t frame) {
  if (Result checked = checkSeek(*this, frame); !checked)
    return checked;
  // What readers see stays as it was until the seek is done.
  impl->holdPublish = true;
  if (!impl->seekBegin(frame)) {
    impl->holdPublish = false;
    impl->seekPending = false;
    return failure(Status::notModule, "the module can no longer be started");
  }
  return {};
}

bool Player::seekContinue(uint64_t maxSongFrames) {
  if (!isLoaded() || !impl->seekPending)
    return true;
  if (!impl->seekSlice(maxSongFrames))
    return false;
  impl->songEnded = impl->repeat >= 0 && impl->count.passes > uint32_t(impl->repeat);
  impl->holdPublish = false;
  impl->publish();
  return true;
}

bool Player::seekPending() const { return isLoaded() && impl->seekPending; }

Result Player::setCheckpointBudget(size_t bytes) {
  if (!impl) {
    try {
      impl = std::make_unique<Impl>();
    } catch (const std::bad_alloc &) {
      return failure(Status::noMemory, "not enough memory");
    }
  }
  impl->budget = bytes;
  impl->trimSlots();
  return {};
}

size_t Player::checkpointBudget() const { return impl ? impl->budget : defaultCheckpointBudget; }

Result Player::reserveCheckpoints() {
  if (!isLoaded())
    return failure(Status::notLoaded, "no module loaded");
  if (!impl->makeSlots(impl->slotLimit()))
    return failure(Status::noMemory,
                   "not enough memory for " + std::to_string(impl->slotLimit()) + " checkpoints");
  return {};
}

Result Player::reserveStems() {
  if (!isLoaded())
    return failure(Status::notLoaded, "no module loaded");
  if (!impl->makeStems())
    return failure(Status::noMemory, "not enough memory for the stems");
  return {};
}

size_t Player::memoryUse() const {
  if (!impl)
    return 0;
  const Impl &i = *impl;
  size_t bytes = sizeof(Impl) + i.image.capacity() + i.writes.capacity() * 8;
  if (i.engine)
    bytes += sizeof(fcEngine);
  if (i.stems)
    bytes += sizeof(Impl::Stems);
  bytes += (i.checkpoints.size() + i.spare.size()) * Impl::slotBytes();
  bytes += (i.checkpoints.capacity() + i.spare.capacity()) * sizeof(void *);
  for (const Damage &d : i.damage)
    bytes += sizeof d + d.text.capacity();
  return bytes;
}

Result Player::seekStep(uint32_t step) {
  if (!isLoaded())
    return failure(Status::notLoaded, "no module loaded");
  const uint32_t steps = trackSteps();
  if (step >= steps && step != 0)
    return stepOutOfRange(step, steps);
  if (step == 0)
    return seekFrame(0);
  // The tick in which channel 0 first moves to the step, found by a second
  // engine; the frames before it are the song time of the step.
  TickSearch found;
  {
    const Impl::Shadow s(*impl, 0);
    if (s.engine() == nullptr)
      return failure(Status::notModule, "the module can no longer be started");
    const uint16_t target = uint16_t(step * trackStepBytes);
    fcEngine &e = *s.engine();
    found = runTicks(e, uint64_t(3600) * ticksPerSecond, [&](const PassCount &) {
      return e.channels[0].trackPos == target && e.channels[0].patternPos == 2;
    });
  } // the image as before, for the playing engine
  if (!found.found)
    return failure(Status::outOfRange, "the song never reaches track step " + std::to_string(step));
  return seekFrame(framesOfTicks(found.ticks - 1, impl->rate));
}

namespace {
SongLength lengthOf(fcEngine *engine, uint32_t passes, uint32_t capSeconds, uint32_t rate) {
  SongLength length;
  length.rate = rate;
  if (engine == nullptr)
    return length;
  if (passes == 0) {
    // No pass at all ends where it starts.
    length.ends = true;
    return length;
  }
  const TickSearch found =
      runTicks(*engine, uint64_t(capSeconds) * ticksPerSecond,
               [passes](const PassCount &count) { return count.passes >= passes; });
  if (found.found) {
    // The tick in which the pass ended already belongs to the next pass.
    length.ends = true;
    length.ticks = found.ticks - 1;
    length.frames = framesOfTicks(length.ticks, rate);
  }
  return length;
}
} // namespace

SongLength Player::duration(uint32_t passes, uint32_t capSeconds) const {
  if (!isLoaded())
    return {.rate = sampleRate()};
  const Impl::Shadow s(*impl, 0);
  return lengthOf(s.engine(), passes, capSeconds, impl->rate);
}

SongLength Player::durationFromStart(uint32_t passes, uint32_t capSeconds) const {
  if (!isLoaded())
    return {.rate = sampleRate()};
  const Impl::Shadow s(*impl, impl->startStep);
  return lengthOf(s.engine(), passes, capSeconds, impl->rate);
}

ByteView Player::fileBytes() const {
  if (!isLoaded())
    return {};
  const std::span<const uint8_t> file = impl->fileView();
  return {file.data(), file.size()};
}

Result Player::setSampleRate(uint32_t rate) {
  if (rate < minSampleRate || rate > maxSampleRate)
    return failure(Status::invalidArgument, "output rate " + std::to_string(rate) +
                                                " Hz is outside " + std::to_string(minSampleRate) +
                                                " to " + std::to_string(maxSampleRate) + " Hz");
  if (!impl) {
    try {
      impl = std::make_unique<Impl>();
    } catch (const std::bad_alloc &) {
      return failure(Status::noMemory, "not enough memory");
    }
  }
  impl->rate = rate;
  if (impl->seekPending) {
    // A pending seek ends where its slices have brought the song.
    impl->seekPending = false;
    impl->holdPublish = false;
    impl->publish();
  }
  if (isLoaded() && impl->engine->outputRate != rate) {
    // The song stays where it is; its time is counted in frames of the new
    // rate from here on.
    mixerSetRate(*impl->engine, rate);
    impl->stemsInStep = false;
    impl->frames = mixerFramePosition(*impl->engine) - impl->frameBase;
    impl->publish();
  }
  return {};
}
uint32_t Player::sampleRate() const { return impl ? impl->rate : defaultSampleRate; }

void Player::setMuteMask(unsigned mask) {
  if (!impl)
    impl = std::make_unique<Impl>();
  impl->mute.store(mask & 0xF, std::memory_order_relaxed);
}
unsigned Player::muteMask() const { return impl ? impl->mute.load() : 0; }
void Player::solo(uint32_t j) { setMuteMask(j < channelCount ? 0xFu & ~(1u << j) : 0xFu); }
void Player::setStereo(int percent) {
  if (!impl)
    impl = std::make_unique<Impl>();
  impl->stereo.store(std::clamp(percent, 0, 100));
}
int Player::stereo() const { return impl ? impl->stereo.load() : 100; }
void Player::setVolume(int percent) {
  if (!impl)
    impl = std::make_unique<Impl>();
  impl->volume.store(std::clamp(percent, 0, 400));
}
int Player::volume() const { return impl ? impl->volume.load() : 100; }
void Player::setRenderModel(RenderModel model) {
  if (!impl)
    impl = std::make_unique<Impl>();
  switch (model) {
  case RenderModel::exact:
  case RenderModel::a500:
  case RenderModel::a1200:
    impl->model.store(model);
    break;
  }
}
RenderModel Player::renderModel() const { return impl ? impl->model.load() : RenderModel::exact; }
void Player::setLedFilter(bool on) {
  if (!impl)
    impl = std::make_unique<Impl>();
  impl->led.store(on);
}
bool Player::ledFilter() const { return impl ? impl->led.load() : false; }

} // namespace fcreplay
