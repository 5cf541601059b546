// Every mix path this processor has against the per-frame reference mix, on
// randomised voices: the frames and every voice's end state must be equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "mixer/voice.h"

namespace {

using namespace fcreplay;

// Voices over one block of sample memory that ends where its allocation ends,
// so that a read past a region at the end of the image is seen by the
// sanitizers.
class voiceMaker {
public:
  explicit voiceMaker(uint32_t seed, uint32_t smallest = 64, uint32_t rate = defaultOutputRate)
      : rng(seed), rate(rate) {
    const uint32_t size = pick(smallest, std::max<uint32_t>(smallest, 6000));
    memory.resize(size);
    for (uint8_t &byte : memory) {
      byte = static_cast<uint8_t>(pick(0, 255));
    }
    if (chance(20)) {
      std::fill(memory.begin(), memory.begin() + size / 2, static_cast<uint8_t>(pick(0, 255)));
    }
  }

  uint32_t pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng);
  }
  bool chance(uint32_t percent) { return pick(0, 99) < percent; }

  // A region of any length from 1 byte up, often ending at the memory's end.
  std::pair<const uint8_t *, uint32_t> region() {
    const auto total = static_cast<uint32_t>(memory.size());
    uint32_t size = chance(50) ? pick(1, 40) : pick(1, total);
    uint32_t first = chance(30) ? total - size : pick(0, total - size);
    return {memory.data() + first, size};
  }

  void make(mixVoice &voice) {
    voice = mixVoice{};
    auto [first, size] = region();
    voice.end = first + size;
    voice.regionBytes = size;
    const uint32_t where = pick(0, 9);
    if (where < 7) {
      voice.position = first + pick(0, size - 1);
    } else if (where < 9) {
      voice.position = memory.data() + pick(0, static_cast<uint32_t>(first - memory.data()));
    } else {
      voice.position = voice.end + pick(0, 100);
    }
    auto [repeat, repeatSize] = region();
    voice.repeatStart = repeat;
    voice.repeatEnd = repeat + repeatSize;
    voice.repeatBytes = repeatSize;
    voice.loopEnabled = static_cast<uint8_t>(chance(80) ? 1 : 0);
    const uint32_t kind = pick(0, 99);
    // The clock quotient: the period of one byte per frame (80 at 44100 Hz).
    const uint32_t quotient = amigaClock / rate;
    uint16_t period = 0;
    if (kind < 5) {
      period = 0;
    } else if (kind < 20) {
      period = static_cast<uint16_t>(pick(1, quotient)); // a byte or more per frame
    } else if (kind < 30) {
      period = static_cast<uint16_t>(pick(quotient, quotient + 2)); // about one byte per frame
    } else {
      period = static_cast<uint16_t>(pick(quotient + 3, 4000));
    }
    voice.period = voice.mixPeriod = voice.stepPeriod = period;
    voiceComputeStep(voice, period, rate);
    if (chance(5)) {
      voice.step = pick(0, 1);
      voice.stepFraction = pick(0, 65535);
    }
    voice.fraction = chance(2) ? pick(65536, 0xFFFFFFFFu) : pick(0, 65535);
    voice.mixVolume = static_cast<uint16_t>(chance(15) ? 0 : pick(0, 64));
  }

  std::vector<uint8_t> memory;
  std::mt19937 rng;
  uint32_t rate;
};

// The output rates the paths are tried at: the default, and others whose
// steps run from 18 bytes a frame (period 1 at 192000 Hz) down to 443 frames
// a byte (period 4000 at 8000 Hz, step 0 with a small fraction).
constexpr uint32_t pathRates[] = {44100, 8000, 11025, 22050, 48000, 96000, 192000};

void expectSameVoice(const mixVoice &a, const mixVoice &b, uint32_t index) {
  SCOPED_TRACE(testing::Message() << "voice " << index);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.repeatStart, b.repeatStart);
  EXPECT_EQ(a.repeatEnd, b.repeatEnd);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.stepFraction, b.stepFraction);
  EXPECT_EQ(a.fraction, b.fraction);
  EXPECT_EQ(a.mixVolume, b.mixVolume);
}

TEST(MixPaths, TheScalarPathIsAlwaysThere) {
  ASSERT_FALSE(mixPaths().empty());
  EXPECT_EQ(std::string(mixPaths().front().name), "scalar");
}

// Mixes the voices with the path and with the reference, in the same calls
// into a block of the same noise, and expects the same frames and end states.
void expectSameAsReference(const mixPath &path, const std::array<mixVoice, voiceTotal> &initial,
                           const std::vector<uint32_t> &calls, voiceMaker &maker) {
  uint32_t total = 0;
  for (uint32_t n : calls) {
    total += n;
  }
  std::vector<int16_t> garbage(2 * size_t{total});
  for (int16_t &sample : garbage) {
    sample = static_cast<int16_t>(maker.pick(0, 65535));
  }

  std::array<std::vector<int16_t>, 2> out{garbage, garbage};
  std::array<std::array<mixVoice, voiceTotal>, 2> after{};
  const mixRoutineFn routines[2] = {path.routine, mixStereoReference};
  for (int k = 0; k < 2; ++k) {
    std::copy(initial.begin(), initial.end(), E().voices);
    int16_t *at = out[k].data();
    for (uint32_t n : calls) {
      int16_t *next = routines[k](E(), at, n);
      ASSERT_EQ(next, at + 2 * size_t{n});
      at = next;
    }
    std::copy(E().voices, E().voices + voiceTotal, after[k].begin());
  }
  ASSERT_EQ(out[0], out[1]);
  for (uint32_t i = 0; i < voiceTotal; ++i) {
    expectSameVoice(after[0][i], after[1][i], i);
  }
}

TEST(MixPaths, EveryPathMatchesTheReferenceOnRandomVoices) {
  for (const mixPath &path : mixPaths()) {
    SCOPED_TRACE(path.name);
    for (uint32_t trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE(testing::Message() << "trial " << trial);
      voiceMaker maker(1000 + trial);
      E().voiceCount = static_cast<uint16_t>(maker.chance(80) ? 8 : maker.pick(0, 9));
      std::array<mixVoice, voiceTotal> initial{};
      for (mixVoice &voice : initial) {
        maker.make(voice);
      }
      std::vector<uint32_t> calls;
      for (uint32_t n = maker.pick(1, 4); n > 0; --n) {
        calls.push_back(maker.chance(10) ? maker.pick(0, 20) : maker.pick(0, 2000));
      }
      expectSameAsReference(path, initial, calls, maker);
      if (HasFailure()) {
        return;
      }
    }
  }
}

TEST(MixPaths, EveryPathMatchesTheReferenceAtEveryRate) {
  for (const mixPath &path : mixPaths()) {
    SCOPED_TRACE(path.name);
    for (uint32_t rate : pathRates) {
      SCOPED_TRACE(testing::Message() << rate << " Hz");
      for (uint32_t trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        voiceMaker maker(5000 + trial, 64, rate);
        E().voiceCount = static_cast<uint16_t>(maker.chance(80) ? 8 : maker.pick(0, 9));
        std::array<mixVoice, voiceTotal> initial{};
        for (mixVoice &voice : initial) {
          maker.make(voice);
        }
        std::vector<uint32_t> calls;
        for (uint32_t n = maker.pick(1, 4); n > 0; --n) {
          calls.push_back(maker.chance(10) ? maker.pick(0, 20) : maker.pick(0, 2000));
        }
        expectSameAsReference(path, initial, calls, maker);
        if (HasFailure()) {
          return;
        }
      }
    }
  }
}

// Voices looping regions of 1 to 40 bytes, which some of them pass in fewer
// frames than a vector block holds, and longer ones up to beyond what a path
// copies to mix a loop whole: at about a byte a frame (where a wrap
// lands exactly on the loop's end), slower, faster than a byte a frame, and
// at steps of a whole power-of-two part of a byte, whose sums come back to
// the loop's start with no fraction;
// entering the loop from a region of their own, from one that ends where the
// loop ends, from inside it and from beyond their region's end.
void expectLoopsSameAsReference(uint32_t rate) {
  struct speed {
    const char *name;
    uint16_t lowPeriod, highPeriod; // or, when both are 0, a step of 1/2^k byte
  };
  const auto quotient = static_cast<uint16_t>(amigaClock / rate); // 80 at 44100 Hz
  const speed speeds[] = {
      {"exactly a byte a frame or just below", quotient, uint16_t(quotient + 2)},
      {"a third to a byte a frame", uint16_t(quotient + 3), uint16_t(3 * quotient)},
      {"slower", uint16_t(3 * quotient + 1), 4000},
      {"faster than a byte a frame", uint16_t(quotient / 4), uint16_t(quotient - 1)},
      {"a power-of-two part of a byte", 0, 0},
  };
  std::vector<uint32_t> loopLengths;
  for (uint32_t length = 1; length <= 40; ++length) {
    loopLengths.push_back(length);
  }
  for (uint32_t length : {63, 64, 65, 255, 256, 511, 512, 513, 1500}) {
    loopLengths.push_back(length);
  }
  for (const mixPath &path : mixPaths()) {
    SCOPED_TRACE(path.name);
    for (const speed &kind : speeds) {
      SCOPED_TRACE(kind.name);
      for (uint32_t length : loopLengths) {
        SCOPED_TRACE(testing::Message() << "loop of " << length << " bytes");
        voiceMaker maker(length * 7 + kind.lowPeriod, 2 * length, rate);
        E().voiceCount = 4;
        std::array<mixVoice, voiceTotal> initial{};
        for (mixVoice &voice : initial) {
          maker.make(voice);
          const auto size = static_cast<uint32_t>(maker.memory.size());
          const uint32_t loopAt = maker.chance(30) ? size - length : maker.pick(0, size - length);
          voice.repeatStart = maker.memory.data() + loopAt;
          voice.repeatEnd = voice.repeatStart + length;
          voice.repeatBytes = length;
          voice.loopEnabled = 1;
          switch (maker.pick(0, 3)) {
          case 0: // already looping
            voice.position = voice.repeatStart + maker.pick(0, length - 1);
            voice.end = voice.repeatEnd;
            break;
          case 1: // a region that ends where the loop ends
            voice.position = maker.memory.data() + maker.pick(0, loopAt + length - 1);
            voice.end = voice.repeatEnd;
            break;
          case 2: // beyond the end of its region
            voice.end = voice.position;
            break;
          default: // a region of its own, as made
            break;
          }
          if (kind.highPeriod == 0) {
            const uint32_t totalStep = 0x10000u >> maker.pick(0, 4);
            voice.step = totalStep >> 16;
            voice.stepFraction = totalStep & 0xFFFFu;
            voice.fraction = maker.pick(0, 3) * 0x4000u;
          } else {
            const auto period = static_cast<uint16_t>(maker.pick(kind.lowPeriod, kind.highPeriod));
            voice.period = voice.mixPeriod = voice.stepPeriod = period;
            voiceComputeStep(voice, period, rate);
            voice.fraction = maker.pick(0, 65535);
          }
          voice.mixVolume = static_cast<uint16_t>(maker.pick(1, 64));
        }
        std::vector<uint32_t> calls;
        for (uint32_t n = maker.pick(1, 4); n > 0; --n) {
          calls.push_back(maker.chance(30) ? maker.pick(0, 40) : maker.pick(0, 3000));
        }
        expectSameAsReference(path, initial, calls, maker);
        if (testing::Test::HasFailure()) {
          return;
        }
      }
    }
  }
}

// At 44100 Hz and at the lowest and highest rates.
TEST(MixPaths, EveryPathMatchesTheReferenceInLoops) {
  for (uint32_t rate : {44100u, 8000u, 192000u}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    expectLoopsSameAsReference(rate);
    if (HasFailure()) {
      return;
    }
  }
}

} // namespace
