// libFuzzer entry for the library's public API as a player uses it: the
// input is a module image, loaded whole, and its last bytes, read backwards,
// are a program of calls made on the loaded player: renders in 16 bits and
// floats, stems renders, seeks by frame and by step, jumps, restarts, rate,
// render model and filter changes, the mixing settings, the length and loop
// searches. Each call's documented outcome is checked as it returns:
// - a module that loads is probed with a confidence above 0, and one probed
//   above 0 loads (the two decide by one rule);
// - a render gives at most the frames asked for, all of them while the song
//   loops for ever; the stems of a 16-bit render add up to the mix wherever
//   the mix does not clip;
// - a seek to a frame puts the song there, a change of rate keeps the song
//   where it was (the same tick, pass and row);
// - the file's bytes stay the input's bytes whatever was played.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fcreplay/fcreplay.hpp"

using namespace fcreplay;

namespace {

// FCREPLAY_FUZZ_TRACE=1: each call and the settings before it, on stderr.
const bool trace = std::getenv("FCREPLAY_FUZZ_TRACE") != nullptr;

[[noreturn]] void broken(const char *rule) {
  std::fprintf(stderr, "player: %s\n", rule);
  std::abort();
}

// The program: bytes taken from the end of the input towards its start.
class Program {
public:
  Program(const uint8_t *data, size_t size) : data_(data), left_(size) {}
  bool done() const { return left_ == 0; }
  uint8_t byte() { return left_ ? data_[--left_] : 0; }
  uint16_t word() { return uint16_t(byte() << 8 | byte()); }

private:
  const uint8_t *data_;
  size_t left_;
};

// Rates a player is set to: the common ones, the limits, rates whose ticks
// alternate in length, and rates outside the limits (refused).
constexpr uint32_t rates[] = {44100,  8000,  11025, 22050, 48000,  96000,
                              192000, 12345, 7999,  0,     192001, 44101};
// Frames per render call, most of them within the buffers below.
constexpr size_t maxFrames = 2048;

struct Buffers {
  // Everything rendered since the load was a stems render, and nothing moved
  // the song or changed its sound's path between them.
  bool stemsFromStart = true;
  bool rendered = false;
  int16_t mix[2 * maxFrames];
  int16_t stems[4][2 * maxFrames];
  float mixF[2 * maxFrames];
  float stemsF[4][2 * maxFrames];
};

void checkStemsAddUp(const Buffers &b, size_t frames) {
  for (size_t i = 0; i < 2 * frames; ++i) {
    const int mix = b.mix[i];
    if (mix >= 32767 || mix <= -32768)
      continue;
    if (b.stems[0][i] + b.stems[1][i] + b.stems[2][i] + b.stems[3][i] != mix) {
      std::fprintf(stderr, "sample %zu of %zu: mix %d, stems %d %d %d %d\n", i, 2 * frames, mix,
                   b.stems[0][i], b.stems[1][i], b.stems[2][i], b.stems[3][i]);
      broken("the stems of a 16-bit render do not add up to the mix");
    }
  }
}

void checkRendered(const Player &player, size_t asked, size_t got) {
  if (got > asked)
    broken("a render gave more frames than asked for");
  if (player.repeatCount() < 0 && got != asked)
    broken("a render of a song looping for ever gave fewer frames than asked for");
}

void render(Player &player, Program &program, Buffers &b) {
  const uint8_t kind = program.byte();
  size_t frames = size_t(program.byte()) * 8 + (kind >> 4);
  frames = std::min(frames, maxFrames);
  if ((kind & 3) < 2 && frames > 0)
    b.stemsFromStart = false;
  b.rendered = b.rendered || frames > 0;
  switch (kind & 3) {
  case 0:
    checkRendered(player, frames, player.render(b.mix, frames));
    break;
  case 1:
    checkRendered(player, frames, player.render(b.mixF, frames));
    break;
  case 2: {
    int16_t *const stems[4] = {b.stems[0], b.stems[1], b.stems[2], b.stems[3]};
    const size_t got = player.renderStems(b.mix, stems, frames);
    checkRendered(player, frames, got);
    // The band-limited models' channel stages start from silence where the
    // stems do not go on from the song's start: there they add up once the
    // filters' memory of the mix before has faded, not at once.
    if (player.renderModel() == RenderModel::exact || b.stemsFromStart)
      checkStemsAddUp(b, got);
    break;
  }
  case 3: {
    float *const stems[4] = {b.stemsF[0], b.stemsF[1], b.stemsF[2], b.stemsF[3]};
    checkRendered(player, frames, player.renderStems(b.mixF, stems, frames));
    if (player.renderStems(b.mixF, nullptr, frames) != 0)
      broken("a stems render without buffers rendered");
    break;
  }
  }
}

void seekFrame(Player &player, Program &program) {
  // Mostly within the first half second of song time (a seek renders from
  // the last checkpoint before it), now and then up to half a minute or past
  // a day.
  const uint8_t scale = program.byte();
  const uint16_t word = program.word();
  const uint64_t at = (scale & 0xE0) == 0xE0 ? uint64_t(word) * 16 : word % 16384;
  const uint64_t frame = scale == 0xFF ? 86400ull * player.sampleRate() + at : at;
  const Result result = player.seekFrame(frame);
  if (!result)
    return;
  if (player.repeatCount() < 0 && player.position().frames != frame)
    broken("a seek to a frame put the song elsewhere");
}

void setRate(Player &player, Program &program) {
  const uint32_t rate = rates[program.byte() % std::size(rates)];
  const Position before = player.position();
  const uint32_t was = player.sampleRate();
  const Result result = player.setSampleRate(rate);
  const Position after = player.position();
  if (!result) {
    if (player.sampleRate() != was)
      broken("a refused rate changed the rate");
    return;
  }
  if (player.sampleRate() != rate)
    broken("an accepted rate is not the player's rate");
  if (after.ticks != before.ticks || after.passes != before.passes ||
      after.trackStep != before.trackStep || after.row != before.row)
    broken("a change of rate moved the song");
}

void search(Player &player, Program &program) {
  // Small caps: the searches run a second engine tick by tick.
  const uint8_t how = program.byte();
  const uint32_t cap = 1 + (how >> 3) % 8;
  switch (how & 3) {
  case 0: {
    const SongLength length = player.duration(1 + (how >> 2) % 3, cap);
    if (length.rate != player.sampleRate())
      broken("a length is not in frames of the player's rate");
    break;
  }
  case 1:
    (void)player.durationFromStart(0, cap);
    break;
  case 2:
    (void)player.loop(2 + (how >> 2) % 3, cap);
    break;
  case 3:
    (void)player.loopFromStart(2, cap);
    break;
  }
}

void query(const Player &player, Program &program) {
  const uint8_t which = program.byte();
  (void)player.channel(which % 5);
  (void)player.details();
  (void)player.damage();
  (void)player.ended();
  if (which & 1)
    for (const SoundData &sound : player.sounds())
      for (size_t i = 0; i < sound.bytes.size(); i += 64)
        (void)sound.bytes[i];
}

void step(Player &player, Program &program, Buffers &b) {
  const uint8_t op = program.byte();
  const uint32_t steps = player.trackSteps();
  if (trace)
    std::fprintf(stderr,
                 "op %d: model %s, led %d, rate %u, stereo %d, volume %d, mute %x, repeat %d, at "
                 "frame %llu\n",
                 op % 16, renderModelName(player.renderModel()), player.ledFilter(),
                 player.sampleRate(), player.stereo(), player.volume(), player.muteMask(),
                 player.repeatCount(), (unsigned long long)player.position().frames);
  // Seeks, jumps, starts, and changes of rate, model, filter or mute
  // mask once the song has played.
  constexpr unsigned movesOrChanges =
      1u << 4 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12;
  if ((movesOrChanges >> (op % 16) & 1) && b.rendered)
    b.stemsFromStart = false;
  switch (op % 16) {
  case 0:
  case 1:
  case 2:
  case 3:
    render(player, program, b);
    break;
  case 4:
  case 5:
    seekFrame(player, program);
    break;
  case 6:
    (void)player.seekStep(program.byte() % (steps + 2));
    break;
  case 7:
    (void)player.jumpToStep(program.byte() % (steps + 2));
    break;
  case 8:
    (void)player.restart(program.byte() % (steps + 2));
    break;
  case 9:
    setRate(player, program);
    break;
  case 10:
    player.setRenderModel(RenderModel(program.byte() % 3));
    break;
  case 11:
    player.setLedFilter(program.byte() & 1);
    break;
  case 12: {
    const uint8_t v = program.byte();
    if (v & 0x80)
      player.solo(v % 5);
    else
      player.setMuteMask(v);
    break;
  }
  case 13: {
    const uint8_t v = program.byte();
    player.setStereo(int(v % 128) - 10);
    player.setVolume(v & 0x80 ? int(v) * 2 : 100);
    break;
  }
  case 14:
    player.setRepeatCount(int(program.byte() % 4) - 1);
    break;
  case 15:
    if (op & 0x10)
      search(player, program);
    else
      query(player, program);
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20))
    return 0;
  const ProbeResult probed = probe(data, size, size);
  Player player;
  const Result loaded = player.load(data, size);
  if (loaded && !probed)
    broken("a module that loads is probed with confidence 0");
  if (!loaded && probed)
    broken("a module probed above 0 does not load");
  if (!loaded) {
    if (player.isLoaded())
      broken("a failed load left a module in an empty player");
    return 0;
  }
  // The header and the longest track table tell it without the file's size.
  if (probe(data, std::min<size_t>(size, 180 + 13 * 5042), 0).confidence == 0)
    broken("the head of a module that loads is probed with confidence 0");
  static Buffers buffers;
  buffers.stemsFromStart = true;
  buffers.rendered = false;
  Program program(data, size);
  for (int i = 0; i < 24 && !program.done(); ++i)
    step(player, program, buffers);
  const ByteView bytes = player.fileBytes();
  if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data))
    broken("the file's bytes are not the loaded bytes");
  return 0;
}
