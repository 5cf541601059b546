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
  explicit voiceMaker(uint32_t seed) : rng(seed) {
    const uint32_t size = pick(64, 6000);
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
    uint16_t period = 0;
    if (kind < 5) {
      period = 0;
    } else if (kind < 20) {
      period = static_cast<uint16_t>(pick(1, 80)); // a byte or more per frame
    } else if (kind < 30) {
      period = static_cast<uint16_t>(pick(80, 82)); // about one byte per frame
    } else {
      period = static_cast<uint16_t>(pick(83, 4000));
    }
    voice.period = voice.mixPeriod = voice.stepPeriod = period;
    voiceComputeStep(voice, period);
    if (chance(5)) {
      voice.step = pick(0, 1);
      voice.stepFraction = pick(0, 65535);
    }
    voice.fraction = chance(2) ? pick(65536, 0xFFFFFFFFu) : pick(0, 65535);
    voice.mixVolume = static_cast<uint16_t>(chance(15) ? 0 : pick(0, 64));
  }

  std::vector<uint8_t> memory;
  std::mt19937 rng;
};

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
      uint32_t total = 0;
      for (uint32_t n = maker.pick(1, 4); n > 0; --n) {
        calls.push_back(maker.chance(10) ? maker.pick(0, 20) : maker.pick(0, 2000));
        total += calls.back();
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
      if (HasFailure()) {
        return;
      }
    }
  }
}

} // namespace
