#include "engine_harness.h"
#include "kit/testEngine.h"

#include <vector>

namespace fcreplay {
namespace {

using enginetest::LoadedModule;
using enginetest::soloModule;

// Channel 0 plays a 32-byte ramp (waveform 0) at period 428 and volume 40
// from the first tick on; channels 1-3 run the silent sequence, which gives
// them volume 1 in the first tick: their voices play the image's first two
// bytes ("FC") at period 1712 until the second tick silences them.
class OneVoiceRender : public ::testing::Test {
protected:
  static std::vector<int8_t> ramp() {
    std::vector<int8_t> w(32);
    for (int i = 0; i < 32; ++i)
      w[i] = int8_t(4 * i - 60);
    return w;
  }
  static kit::ModuleDesc desc() {
    kit::ModuleDesc m = soloModule(kit::Variant::fc14, {{24, 0}}, 1);
    m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
    m.volSeqs = {{.speed = 1, .data = {40, 0xE1}}};
    m.waveforms = {ramp()};
    for (kit::Sample &s : m.samples)
      s.repeatLength = 0; // keep the waveform's first word as built
    return m;
  }

  LoadedModule mod{desc()};
};

TEST_F(OneVoiceRender, HandComputedFrames) {
  ASSERT_TRUE(mod.loaded);
  std::vector<int16_t> out(2 * 1764);
  mixerRender(E(), out.data(), uint32_t(out.size() * 2));

  // Period 428 at 44100 Hz: step 0, stepFraction 80 * 65536 / 428 = 12249.
  EXPECT_EQ(E().voices[0].step, 0u);
  EXPECT_EQ(E().voices[0].stepFraction, 12249u);

  struct Frame {
    size_t n;
    int16_t left, right;
  };
  // Frame 0: ramp byte 0 (-60) x 40, plus channel 2's 'F' (70) x 1; right:
  // 'F' from channels 1 and 3. Frame 5 reads ramp byte 1, frame 21 byte 4
  // while channels 1-3 have moved on to 'C' (67). From frame 882 (second
  // tick) only channel 0 sounds: byte (883 * 12249 / 65536) mod 32 = 5.
  const Frame frames[] = {
      {0, -60 * 40 + 70, 140}, {5, -56 * 40 + 70, 140}, {21, -44 * 40 + 67, 134},
      {882, -40 * 40, 0},      {1000, 48 * 40, 0},
  };
  for (Frame f : frames) {
    EXPECT_EQ(out[2 * f.n], f.left) << "frame " << f.n;
    EXPECT_EQ(out[2 * f.n + 1], f.right) << "frame " << f.n;
  }

  // Every frame: the position after n + 1 frames is the carried fraction,
  // wrapping at the waveform's end onto its repeat region (the whole wave).
  const std::vector<int8_t> wave = ramp();
  for (size_t n = 0; n < 1764; ++n) {
    const int8_t s0 = wave[((n + 1) * 12249 / 65536) % 32];
    const int fc = ((n + 1) * 3062 / 65536) % 2 ? 'C' : 'F';
    const int other = n < 882 ? fc : 0;
    ASSERT_EQ(out[2 * n], s0 * 40 + other) << "frame " << n;
    ASSERT_EQ(out[2 * n + 1], 2 * other) << "frame " << n;
  }
}

} // namespace
} // namespace fcreplay
