// Render loop and stereo mixer: amplitude table, channel assignment and
// wrapping, request slicing and tick placement, and the run-based mix against
// the plain per-frame mix.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "mixer/voice.h"

namespace {

using namespace fcreplay;

// What the instrumented mix and tick routines saw.
std::vector<uint64_t> tickPositions; // frames mixed before each tick
std::vector<uint32_t> runLengths;    // frame counts handed to the mix routine
uint64_t framesMixed = 0;

// Forwards to mixStereo with the same arguments and returns its pointer, so the output is exactly
// what the plain routine writes. Each run length is recorded on the way, and the running frame
// total that recordTick reads is kept here.
int16_t *countingMix(fcMixer &, int16_t *output, uint32_t frameCount) {
  runLengths.push_back(frameCount);
  framesMixed += frameCount;
  return mixStereo(E(), output, frameCount);
}

// Stores the frames mixed so far at the moment of the tick. A tick before any frame records 0, and
// one after a first 882-frame run records 882.
void recordTick(fcMixer &) { tickPositions.push_back(framesMixed); }

// One byte of sample memory per constant level the tests play.
std::array<uint8_t, 256> levels = [] {
  // Each byte holds its own index, so &levels[b] points at a byte whose value is b.
  std::array<uint8_t, 256> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i);
  }
  return bytes;
}();

// Voice i holds the sample byte b for ever at the given volume.
void playConstant(uint32_t i, uint8_t byte, uint16_t volume) {
  // The voice is stopped first, and voiceLoad and voiceUpdate run only after their fields are set.
  // With length 0, looping on and period 0, the tests expect the same byte on every frame, and
  // volumes above 64 are left for the mixer to clamp.
  mixVoice &voice = E().voices[i];
  voiceStop(voice);
  voice.start = &levels[byte];
  voice.length = 0;
  voice.loopEnabled = 1;
  voiceLoad(voice);
  voice.period = 0;
  voice.volume = volume;
  voiceUpdate(voice);
}

class MixerTest : public ::testing::Test {
protected:
  void SetUp() override { resetGlobals(); }
  void TearDown() override { resetGlobals(); }

  // mixerInit leaves tickRoutine and framesLeft alone, as the init test shows, so they are cleared
  // by hand; running this in TearDown too means no later test starts with the recording hooks
  // installed.
  static void resetGlobals() {
    mixerInit(E());
    E().tickRoutine = nullptr;
    E().framesLeft = 0;
    tickPositions.clear();
    runLengths.clear();
    framesMixed = 0;
  }

  // Call after resetGlobals, because mixerInit puts mixStereo back into mixRoutine.
  static void instrument() {
    E().mixRoutine = countingMix;
    E().tickRoutine = recordTick;
  }
};

std::vector<int16_t> renderFrames(uint32_t frames) {
  // Pre-filled with 0x5A5A so any sample the render does not write stays visible; the request is 4
  // bytes per stereo 16-bit frame.
  std::vector<int16_t> out(2 * size_t{frames}, 0x5A5A);
  mixerRender(E(), out.data(), 4 * frames);
  return out;
}

TEST_F(MixerTest, InitSetsUpTheMixerButNotTheTickState) {
  // Each field is set to a value mixerInit would not produce, so every expectation shows whether
  // init touched it: voice state and tick timing are reset, while tickRoutine and framesLeft
  // survive.
  E().voiceCount = 3;
  E().mixRoutine = nullptr;
  E().tickRoutine = recordTick;
  E().framesLeft = 17;
  E().voices[20].mixVolume = 9;
  mixerInit(E());
  EXPECT_EQ(E().voiceCount, 8);
  EXPECT_EQ(E().mixRoutine, &mixStereo);
  EXPECT_EQ(E().tickRoutine, &recordTick);
  EXPECT_EQ(E().framesLeft, 17u);
  EXPECT_EQ(E().voices[20].mixVolume, 0);
  EXPECT_EQ(E().voices[20].position, &silenceByte);
  EXPECT_EQ(E().tickFrames, 882);
  EXPECT_EQ(E().tickRemainderStep, 0u);
  EXPECT_EQ(E().tickRemainder, 0u);
}

TEST_F(MixerTest, AmpTableScalesSignedBytes) {
  const std::pair<uint8_t, int16_t> cases[] = {
      {0x00, 0}, {0x01, 64}, {0x7F, 127 * 64}, {0x80, -8192}, {0xFF, -64}};
  for (auto [byte, amplitude] : cases) {
    EXPECT_EQ(ampTable[byte], amplitude) << "byte " << int(byte);
  }
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(ampTable[b], 64 * static_cast<int8_t>(b)) << "byte " << b;
  }
}

TEST_F(MixerTest, ContributionIsSampleTimesVolume) {
  struct Case {
    uint8_t byte;
    uint16_t volume;
    int16_t expected;
  };
  // The expected value is the signed byte times the volume, with the volume capped at 64: 0xC0 is
  // -64, and times 32 gives -2048.
  const Case cases[] = {{0x80, 64, -8192}, {0x80, 1, -128}, {0xFF, 1, -1}, {0x7F, 64, 8128},
                        {0x01, 64, 64},    {0x01, 1, 1},    {0x40, 0, 0},  {0xC0, 32, -2048},
                        {0x80, 100, -8192}}; // volume clamped to 64
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int(c.byte) << " volume " << c.volume);
    // Voices 0 and 1 feed left and right, and the other voices stay silent after mixerInit, so
    // each output sample holds exactly one contribution.
    playConstant(0, c.byte, c.volume);
    playConstant(1, c.byte, c.volume);
    std::array<int16_t, 6> out{};
    // Three frames write six samples, and the returned pointer lies just past them.
    EXPECT_EQ(mixStereo(E(), out.data(), 3), out.data() + 6);
    for (int16_t sample : out) {
      EXPECT_EQ(sample, c.expected);
    }
  }
}

TEST_F(MixerTest, EvenVoicesGoLeftOddVoicesRightWithWrappingSums) {
  // Voice i plays byte i + 1 at volume 64: contribution 64 * (i + 1).
  for (uint32_t i = 0; i < 8; ++i) {
    playConstant(i, static_cast<uint8_t>(i + 1), 64);
  }
  std::array<int16_t, 4> out{};
  mixStereo(E(), out.data(), 2);
  // The left side sums voices 0, 2, 4 and 6 (bytes 1, 3, 5, 7), and the right side sums voices 1,
  // 3, 5 and 7.
  EXPECT_EQ(out[0], 64 * (1 + 3 + 5 + 7));
  EXPECT_EQ(out[1], 64 * (2 + 4 + 6 + 8));

  // Five full-scale voices per side overflow 16 bits and wrap, unsaturated.
  E().voiceCount = 10;
  for (uint32_t i = 0; i < 10; ++i) {
    playConstant(i, 0x7F, 64);
  }
  mixStereo(E(), out.data(), 2);
  // 5 * 8128 = 40640 exceeds 32767, so the 16-bit sum wraps to 40640 - 65536 = -24896.
  EXPECT_EQ(out[0], static_cast<int16_t>(5 * 8128 - 65536));
  EXPECT_EQ(out[1], static_cast<int16_t>(5 * 8128 - 65536));
}

TEST_F(MixerTest, MixOverwritesTheBlock) {
  // The fill means silent voices must still write zeros rather than skip the block.
  std::vector<int16_t> out(200, 0x5A5A);
  mixStereo(E(), out.data(), 100);
  EXPECT_EQ(out, std::vector<int16_t>(200, 0)); // all voices silent

  // Voices 0 and 1 silent but voice 2 playing: the left side holds only voice
  // 2, the right side only zeros.
  playConstant(2, 0x10, 64);
  std::fill(out.begin(), out.end(), int16_t{0x5A5A});
  mixStereo(E(), out.data(), 100);
  for (size_t f = 0; f < 100; ++f) {
    ASSERT_EQ(out[2 * f], 16 * 64);
    ASSERT_EQ(out[2 * f + 1], 0);
  }
}

TEST_F(MixerTest, NoVoicesLeavesTheBlockAlone) {
  E().voiceCount = 0;
  std::vector<int16_t> out(20, 0x1234);
  // With no voices the block keeps its contents, but the returned pointer still advances by two
  // samples per frame.
  EXPECT_EQ(mixStereo(E(), out.data(), 10), out.data() + 20);
  EXPECT_EQ(out, std::vector<int16_t>(20, 0x1234));
}

TEST_F(MixerTest, RequestsAreSlicedAtTickBoundaries) {
  struct Case {
    std::vector<uint32_t> requests; // byte counts, rendered in order
    std::vector<uint64_t> ticks;
    std::vector<uint32_t> runs;
    uint32_t framesLeftAfter;
  };
  // Each request holds bytes / 4 whole frames. Take {1000, 2528}: framesLeft starts at 0, so the
  // tick at frame 0 fires before the 250-frame run. The next request mixes the remaining 632
  // frames, framesLeft reaches 0, and the next tick fires at frame 882 inside that same request
  // and reloads 882. A request with no whole frame, such as {0} or {3}, fires no tick.
  const Case cases[] = {
      {{3528}, {0, 882}, {882}, 882},
      {{4000}, {0, 882}, {882, 118}, 764},
      {{4003}, {0, 882}, {882, 118}, 764},
      {{0}, {}, {}, 0},
      {{3}, {}, {}, 0},
      {{3528, 3528}, {0, 882, 1764}, {882, 882}, 882},
      {{1000, 2528}, {0, 882}, {250, 632}, 882},
      {{4, 3524, 4}, {0, 882}, {1, 881, 1}, 881},
      {{8000}, {0, 882, 1764}, {882, 882, 236}, 646},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "first request " << c.requests[0] << " bytes");
    // Each case starts from fresh counters and framesLeft 0, so its first whole frame triggers the
    // tick recorded at 0.
    resetGlobals();
    instrument();
    for (uint32_t bytes : c.requests) {
      std::vector<uint8_t> block(bytes, 0xA5);
      mixerRender(E(), block.data(), bytes);
      // Every whole frame is written (the voices are silent), a trailing
      // partial frame is not.
      for (uint32_t i = 0; i < bytes; ++i) {
        ASSERT_EQ(block[i], i < bytes / 4 * 4 ? 0 : 0xA5) << "byte " << i;
      }
    }
    EXPECT_EQ(tickPositions, c.ticks);
    EXPECT_EQ(runLengths, c.runs);
    EXPECT_EQ(E().framesLeft, c.framesLeftAfter);
  }
}

TEST_F(MixerTest, NullBlockIsIgnored) {
  instrument();
  // A null block with a nonzero size renders nothing and fires no tick, so framesLeft stays 0.
  mixerRender(E(), nullptr, 4000);
  EXPECT_TRUE(tickPositions.empty());
  EXPECT_EQ(E().framesLeft, 0u);
}

TEST_F(MixerTest, FillCallbackRenders) {
  instrument();
  std::vector<uint8_t> block(4000, 0xA5);
  // 4000 bytes are 1000 frames, giving ticks at 0 and 882; every byte becomes zero because all
  // voices are silent.
  fillCallback(E(), block.data(), 4000);
  EXPECT_EQ(tickPositions, (std::vector<uint64_t>{0, 882}));
  EXPECT_EQ(block, std::vector<uint8_t>(4000, 0));
}

TEST_F(MixerTest, TicksAlternateAtARateNotDivisibleByFifty) {
  // The expected values match 11025 = 50 * 220 + 25. The gaps checked below alternate between 220
  // and 221 frames, so the remainder adds one frame to every second tick.
  tickTimingInit(E(), 11025);
  EXPECT_EQ(E().tickFrames, 220);
  EXPECT_EQ(E().tickRemainderStep, 25u);
  EXPECT_EQ(E().tickRemainder, 0u);
  instrument();
  // 333 frames per request divide neither 220 nor 221, so ticks land in the middle of requests as
  // well as at their ends.
  std::vector<uint8_t> block(4 * 333);
  for (int i = 0; i < 10; ++i) {
    mixerRender(E(), block.data(), static_cast<uint32_t>(block.size()));
  }
  ASSERT_GE(tickPositions.size(), 10u);
  for (size_t i = 1; i < tickPositions.size(); ++i) {
    EXPECT_EQ(tickPositions[i] - tickPositions[i - 1], i % 2 == 1 ? 220u : 221u) << "tick " << i;
  }
}

TEST_F(MixerTest, MissingTickRoutineKeepsMixing) {
  playConstant(0, 0x20, 64);
  const std::vector<int16_t> out = renderFrames(2000);
  // 2000 frames pass boundaries at 0, 882 and 1764, so framesLeft is reloaded three times and ends
  // at 3 * 882 - 2000 = 646, even though no tick routine is installed.
  EXPECT_EQ(E().framesLeft, 3 * 882u - 2000u);
  for (size_t f = 0; f < 2000; ++f) {
    ASSERT_EQ(out[2 * f], 32 * 64);
    ASSERT_EQ(out[2 * f + 1], 0);
  }
}

TEST_F(MixerTest, TickBoundaryRetakesChangedPeriodsOfMixedVoices) {
  // Only mixPeriod is set. Rendering one frame passes the boundary at frame 0, which recomputes
  // step values only for voices below voiceCount (8), so voice 8 keeps zeros.
  E().voices[2].mixPeriod = 428;
  E().voices[7].mixPeriod = 80;
  E().voices[8].mixPeriod = 428; // not mixed
  renderFrames(1);
  EXPECT_EQ(E().voices[2].stepPeriod, 428);
  EXPECT_EQ(E().voices[2].step, 0u);
  EXPECT_EQ(E().voices[2].stepFraction, 12249u);
  EXPECT_EQ(E().voices[7].step, 1u);
  EXPECT_EQ(E().voices[8].stepPeriod, 0);
  EXPECT_EQ(E().voices[8].stepFraction, 0u);

  // Period 0 set the same way stops the voice.
  E().voices[2].mixPeriod = 0;
  // With framesLeft at 1 there is no boundary before the single frame; it finishes the tick, and
  // the boundary that takes up period 0 comes right after it, within this render.
  E().framesLeft = 1;
  renderFrames(1);
  EXPECT_EQ(E().voices[2].stepPeriod, 0);
  EXPECT_EQ(E().voices[2].stepFraction, 0u);
}

// Sample memory and an engine-like tick routine for whole-render comparisons.
std::vector<uint8_t> sampleMemory = [] {
  std::vector<uint8_t> bytes(4096);
  // A fixed seed makes every render that reads this memory repeatable, across runs and across the
  // splits compared below.
  std::mt19937 rng(7);
  for (uint8_t &b : bytes) {
    b = static_cast<uint8_t>(rng());
  }
  return bytes;
}();
// Counts calls to engineLikeTick; the tests reset it so that each render sees the same sequence of
// voice changes.
uint32_t tickNumber = 0;

// Changes voices 0-3 as a function of the tick count alone. A voice is restarted on a new region
// when (t + i) % 5 is 0, and given a short region without a restart when it is 2. On every tick
// each voice takes a period from the table, 0 included, and a volume from 0 to 69, which reaches
// above the clamp at 64. Voice 1 stops looping on ticks where t % 7 == 3. The output therefore
// depends only on where the ticks fall.
void engineLikeTick(fcMixer &) {
  static const uint16_t periods[] = {428, 113, 80, 40, 0, 3424, 254, 160};
  const uint32_t t = tickNumber++;
  for (uint32_t i = 0; i < 4; ++i) {
    mixVoice &voice = E().voices[i];
    if ((t + i) % 5 == 0) {
      voiceStop(voice);
      voice.start = sampleMemory.data() + (t * 97 + i * 1013) % 3000;
      voice.length = static_cast<uint16_t>(1 + (t * 13 + i) % 400);
      voiceLoad(voice);
      voiceStart(voice);
    } else if ((t + i) % 5 == 2) {
      voice.start = sampleMemory.data() + 3500 + i * 7;
      voice.length = static_cast<uint16_t>((t + i) % 3); // 0 gives one byte
      voiceLoad(voice);
    }
    voice.period = periods[(t + 3 * i) % 8];
    voice.volume = static_cast<uint16_t>((t * 11 + i * 29) % 70);
    voiceUpdate(voice);
  }
  E().voices[1].loopEnabled = static_cast<uint8_t>(t % 7 != 3);
}

// Renders the requests back to back into one buffer pre-filled with 0xEE, so renders of the same
// total split in different ways can be compared byte for byte.
std::vector<uint8_t> renderInRequests(const std::vector<uint32_t> &requests) {
  uint32_t total = 0;
  for (uint32_t r : requests) {
    total += r;
  }
  std::vector<uint8_t> out(total, 0xEE);
  uint32_t at = 0;
  for (uint32_t r : requests) {
    mixerRender(E(), out.data() + at, r);
    at += r;
  }
  return out;
}

TEST_F(MixerTest, SplitRequestsEqualOneRequest) {
  // 9000 frames with a tick every 882 frames give ticks at 0, 882, ..., 8820, which is eleven
  // ticks, the last one 180 frames before the end.
  const uint32_t total = 4 * 9000;
  const std::vector<std::vector<uint32_t>> splits = {
      {total},
      {4 * 4096, total - 4 * 4096},
      {4 * 882, 4 * 882, total - 8 * 882},
      {4, 4 * 881, total - 4 * 882},
      {4 * 1000, 4 * 1000, 4 * 1000, 4 * 1000, 4 * 1000, 4 * 1000, 4 * 1000, 4 * 1000, 4 * 1000},
  };
  std::vector<uint8_t> expectedOut;
  std::vector<uint64_t> expectedTicks;
  for (const auto &split : splits) {
    SCOPED_TRACE(testing::Message() << split.size() << " requests");
    resetGlobals();
    for (uint32_t i = 0; i < 4; ++i) {
      E().voices[i].loopEnabled = 1;
    }
    tickNumber = 0;
    E().mixRoutine = countingMix;
    // Records the tick position before engineLikeTick changes the voices, so both hooks run on
    // every tick.
    E().tickRoutine = [](fcMixer &) {
      recordTick(E());
      engineLikeTick(E());
    };
    const std::vector<uint8_t> out = renderInRequests(split);
    // The first split sets the reference, and the non-zero check keeps the comparison from passing
    // on silent output.
    if (expectedOut.empty()) {
      expectedOut = out;
      expectedTicks = tickPositions;
      ASSERT_EQ(expectedTicks.size(), 11u);
      ASSERT_NE(out, std::vector<uint8_t>(out.size(), 0));
    } else {
      EXPECT_EQ(out, expectedOut);
      EXPECT_EQ(tickPositions, expectedTicks);
    }
  }
}

TEST_F(MixerTest, MisalignedBlockGetsTheSameFrames) {
  std::vector<std::vector<uint8_t>> outputs;
  // Offset 1 puts the 16-bit samples at an odd address. The frames must match the aligned render,
  // and the 0xEE bytes on both sides must survive.
  for (size_t offset : {0, 1}) {
    resetGlobals();
    for (uint32_t i = 0; i < 4; ++i) {
      E().voices[i].loopEnabled = 1;
    }
    tickNumber = 0;
    E().tickRoutine = engineLikeTick;
    std::vector<uint8_t> block(4 * 5000 + 2, 0xEE);
    mixerRender(E(), block.data() + offset, 4 * 5000);
    outputs.emplace_back(block.begin() + offset, block.begin() + offset + 4 * 5000);
    EXPECT_EQ(block[offset + 4 * 5000], 0xEE);
    if (offset == 1) {
      EXPECT_EQ(block[0], 0xEE);
    }
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// ---- Run-based mix against the plain per-frame mix ----

void expectSameVoice(const mixVoice &a, const mixVoice &b, uint32_t index) {
  SCOPED_TRACE(testing::Message() << "voice " << index);
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.period, b.period);
  EXPECT_EQ(a.volume, b.volume);
  EXPECT_EQ(a.playing, b.playing);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.regionBytes, b.regionBytes);
  EXPECT_EQ(a.repeatStart, b.repeatStart);
  EXPECT_EQ(a.repeatEnd, b.repeatEnd);
  EXPECT_EQ(a.repeatBytes, b.repeatBytes);
  EXPECT_EQ(a.mixVolume, b.mixVolume);
  EXPECT_EQ(a.mixPeriod, b.mixPeriod);
  EXPECT_EQ(a.loopEnabled, b.loopEnabled);
  EXPECT_EQ(a.stepPeriod, b.stepPeriod);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.stepFraction, b.stepFraction);
  EXPECT_EQ(a.fraction, b.fraction);
}

// Builds voice states that mix ordinary cases with edge cases: positions before, inside and past
// the region, empty regions, step values a period would not give, and zero mix volumes. All of
// them come from one seeded generator, so a failing trial replays exactly.
class randomVoices {
public:
  explicit randomVoices(uint32_t seed) : rng(seed) {}

  uint32_t pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng);
  }
  bool chance(uint32_t percent) { return pick(0, 99) < percent; }

  // A region [first, first + size) inside the sample memory; mostly short
  // loops and long samples, now and then an empty one.
  std::pair<const uint8_t *, uint32_t> region() {
    const uint32_t memory = static_cast<uint32_t>(sampleMemory.size());
    // size is capped at memory - first, so the region ends inside sampleMemory.
    const uint32_t first = pick(0, memory - 1);
    uint32_t size = chance(40) ? pick(1, 8) : pick(1, 2000);
    size = std::min(size, memory - first);
    if (chance(2)) {
      size = 0;
    }
    return {sampleMemory.data() + first, size};
  }

  void fill(mixVoice &voice) {
    // Starts from a value-initialised voice so that no field carries over from the previous trial.
    voice = mixVoice{};
    auto [first, size] = region();
    voice.end = first + size;
    voice.regionBytes = size;
    // Mostly inside the region; also before it (still in memory) and past it.
    const uint32_t where = pick(0, 9);
    if (where < 6) {
      voice.position = first + (size > 0 ? pick(0, size - 1) : 0);
    } else if (where < 8) {
      // The position is picked between the start of memory and first, so it lies before or at the
      // region start.
      voice.position =
          sampleMemory.data() + pick(0, static_cast<uint32_t>(first - sampleMemory.data()));
    } else {
      voice.position = voice.end + pick(0, 300);
    }
    auto [repeat, repeatSize] = region();
    voice.repeatStart = repeat;
    voice.repeatEnd = repeat + repeatSize;
    voice.repeatBytes = repeatSize;
    voice.start = repeat;
    // length counts words: half the repeat region's byte count, rounded down.
    voice.length = static_cast<uint16_t>(repeatSize / 2);

    const uint32_t kind = pick(0, 99);
    uint16_t period = 0;
    if (kind < 20) {
      period = 0;
    } else if (kind < 45) {
      period = static_cast<uint16_t>(pick(1, 80)); // step >= 1
    } else {
      period = static_cast<uint16_t>(pick(81, 4000));
    }
    // period, mixPeriod and stepPeriod agree, and the step is computed for that period before the
    // overrides below alter it.
    voice.period = voice.mixPeriod = voice.stepPeriod = period;
    voiceComputeStep(voice, period);
    if (chance(5)) {
      voice.step = pick(0, 3);
      voice.stepFraction = pick(0, 65535);
    }
    if (chance(1)) {
      voice.step = pick(65536, 1u << 20); // beyond any period's step
    }
    if (chance(1)) {
      voice.stepFraction = pick(65536, 0xFFFFFFFFu); // beyond any period's fraction
    }
    // Most fractions stay below 65536; 2 percent exceed it.
    voice.fraction = chance(2) ? pick(65536, 0xFFFFFFFFu) : pick(0, 65535);
    voice.loopEnabled = static_cast<uint8_t>(pick(0, 1));
    voice.playing = static_cast<uint8_t>(pick(0, 1));
    voice.volume = static_cast<uint16_t>(pick(0, 64));
    voice.mixVolume = chance(25) ? 0 : static_cast<uint16_t>(pick(0, 64));
  }

  std::mt19937 rng;
};

TEST_F(MixerTest, RunMixMatchesPlainMixOnRandomVoices) {
  randomVoices random(20240611);
  // initial is copied into E().voices before each mix, so both routines start from the same state.
  std::array<mixVoice, voiceTotal> initial{};
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    // 70 percent of the trials mix 8 voices; the rest mix 0 to 10.
    E().voiceCount = static_cast<uint16_t>(random.chance(70) ? 8 : random.pick(0, 10));
    for (mixVoice &voice : initial) {
      random.fill(voice);
    }
    std::vector<uint32_t> runs;
    uint32_t total = 0;
    for (uint32_t calls = random.pick(1, 4); calls > 0; --calls) {
      // Run lengths of 0, 1 and 2 check the run-based path on empty and very short blocks.
      runs.push_back(random.chance(10) ? random.pick(0, 2) : random.pick(0, 1500));
      total += runs.back();
    }
    // Random output contents make both mixes show that they overwrite every sample.
    std::vector<int16_t> garbage(2 * size_t{total});
    for (int16_t &sample : garbage) {
      sample = static_cast<int16_t>(random.pick(0, 65535));
    }

    std::vector<int16_t> fastOut = garbage;
    std::copy(initial.begin(), initial.end(), E().voices);
    int16_t *at = fastOut.data();
    for (uint32_t n : runs) {
      int16_t *next = mixStereo(E(), at, n);
      ASSERT_EQ(next, at + 2 * size_t{n});
      at = next;
    }
    std::array<mixVoice, voiceTotal> fastVoices;
    // Snapshot of the voices after the run-based mix, taken before they are reset for the plain
    // mix.
    std::copy(E().voices, E().voices + voiceTotal, fastVoices.begin());

    std::vector<int16_t> plainOut = garbage;
    std::copy(initial.begin(), initial.end(), E().voices);
    at = plainOut.data();
    for (uint32_t n : runs) {
      at = mixStereoReference(E(), at, n);
    }

    ASSERT_EQ(fastOut, plainOut);
    for (uint32_t i = 0; i < voiceTotal; ++i) {
      expectSameVoice(fastVoices[i], E().voices[i], i);
    }
    // Stops at the first failing trial so that one fault does not fill the log with 400 traces.
    if (HasFailure()) {
      return;
    }
  }
}

TEST_F(MixerTest, RunMixMatchesPlainMixThroughTheRenderLoop) {
  std::vector<std::vector<uint8_t>> outputs;
  for (mixRoutineFn routine : {&mixStereo, &mixStereoReference}) {
    resetGlobals();
    for (uint32_t i = 0; i < 4; ++i) {
      E().voices[i].loopEnabled = 1;
    }
    tickNumber = 0;
    E().mixRoutine = routine;
    E().tickRoutine = engineLikeTick;
    // Twenty requests of 16384 bytes (4096 frames each), with engine-like ticks changing the
    // voices between runs.
    outputs.push_back(renderInRequests(std::vector<uint32_t>(20, 16384)));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

} // namespace
