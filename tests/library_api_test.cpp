// The library calls: loading from a file and from memory, rendering exactly
// the engine's mix, mute, stereo and volume, song passes and length, module
// details.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.h"
#include "frontend/replayer.h"
#include "kit/moduleBuilder.h"
#include "mixer/mixer.h"
#include "module/module.h"
#include "replay/engine.h"

namespace fs = std::filesystem;
using namespace fcreplay;

namespace {

// Four channels playing square and saw waveforms at different pitches and
// volumes, `steps` track steps at speed `speed`, 32 rows per pattern.
kit::ModuleDesc busyModule(uint8_t speed = 3, size_t steps = 2) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  for (size_t s = 0; s < steps; ++s)
    m.steps.push_back(
        {{{{0, 0, 0}, {1, 5, 0}, {0, 12, 1}, {1, -7, 1}}}, s == 0 ? speed : uint8_t(0)});
  kit::Pattern a(32), b(32);
  for (int r = 0; r < 32; r += 4)
    a[r] = {kit::note(r % 8 ? "C-2" : "G-2"), 0};
  for (int r = 2; r < 32; r += 6)
    b[r] = {kit::note("E-2"), 1};
  m.patterns = {a, b};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}, {0xE2, 11, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 50, 40, 30, 0xE1}},
               {.speed = 2, .freqSeq = 1, .data = {48, 44, 40, 0xE1}}};
  m.waveforms = {kit::squareWave(32), kit::sawWave(64)};
  return m;
}

std::vector<int16_t> renderFrames(uint32_t frames) {
  std::vector<int16_t> pcm(2 * size_t(frames));
  render(pcm.data(), frames);
  return pcm;
}

class LibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fcreplay_library_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    setMuteMask(0);
    setStereo(100);
    setVolume(100);
  }
  void TearDown() override {
    setMuteMask(0);
    setStereo(100);
    setVolume(100);
    fs::remove_all(dir);
  }
  std::string writeFile(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  // The engine's own mix: a fresh engine on a copy with 8 spare bytes.
  std::vector<int16_t> referenceMix(const std::vector<uint8_t> &file, uint32_t frames,
                                    uint32_t startStep = 0) {
    referenceImage = kit::withSpare(file);
    resetEngineState();
    mixerInit();
    EXPECT_TRUE(fcInit(referenceImage.data(), uint32_t(referenceImage.size()), startStep));
    std::vector<int16_t> pcm(2 * size_t(frames));
    mixerRender(pcm.data(), frames * 4);
    return pcm;
  }
  fs::path dir;
  std::vector<uint8_t> referenceImage;
};

TEST_F(LibraryTest, FileRouteKeepsTheWholeFileAndAddsEightSpareBytes) {
  std::vector<uint8_t> file = kit::build(busyModule());
  std::string path = writeFile("busy.fc", file);
  ASSERT_EQ(load(path.c_str()), loadOk);
  ASSERT_EQ(moduleSize, file.size() + 8);
  // The image is what a fresh engine makes of the file with 8 spare bytes.
  std::vector<uint8_t> expected = kit::withSpare(file);
  resetEngineState();
  ASSERT_TRUE(fcInit(expected.data(), uint32_t(expected.size()), 0));
  ASSERT_EQ(load(path.c_str()), loadOk);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), moduleImage));
  EXPECT_TRUE(std::equal(file.end() - 8, file.end(), moduleImage + file.size() - 8))
      << "the music's last bytes are kept";
  const uint8_t silent[8] = {0x01, 0, 0, 0, 0, 0, 0, 0xE1};
  EXPECT_TRUE(std::equal(silent, silent + 8, moduleImage + file.size()));
}

TEST_F(LibraryTest, EveryRouteRendersExactlyTheEnginesMix) {
  std::vector<uint8_t> file = kit::build(busyModule());
  const uint32_t frames = 3 * 44100 + 17;
  std::vector<int16_t> reference = referenceMix(file, frames);

  std::string path = writeFile("busy.fc", file);
  ASSERT_EQ(load(path.c_str()), loadOk);
  EXPECT_EQ(renderFrames(frames), reference) << "file route";

  std::vector<uint8_t> image = kit::withSpare(file);
  ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
  EXPECT_EQ(moduleImage, image.data()) << "the caller's buffer is used in place";
  // Rendered in uneven slices: the same frames.
  std::vector<int16_t> sliced(2 * size_t(frames));
  for (uint32_t done = 0, slice = 1; done < frames; done += slice, slice = slice * 3 + 1)
    render(sliced.data() + 2 * size_t(done), std::min(slice, frames - done));
  EXPECT_EQ(sliced, reference) << "memory route";

  ASSERT_EQ(replayerOpen(false, nullptr, 0, path.c_str()), 0);
  EXPECT_EQ(renderFrames(frames), reference) << "replayerOpen, second load in one process";
}

TEST_F(LibraryTest, FailedLoadsAreReportedAndRenderSilence) {
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
  std::string notModule = writeFile("text.fc", text);
  std::string missing = (dir / "missing.fc").string();

  testing::internal::CaptureStderr();
  EXPECT_EQ(load(missing.c_str()), loadFileError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File error");
  EXPECT_FALSE(isLoaded());

  testing::internal::CaptureStderr();
  EXPECT_EQ(load(dir.string().c_str()), loadFileError) << "a folder is not a file";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File error");

  EXPECT_EQ(load(notModule.c_str()), loadNotModule);
  EXPECT_FALSE(isLoaded());
  EXPECT_EQ(replayerOpen(false, nullptr, 0, notModule.c_str()), -1);
  EXPECT_EQ(replayerOpen(true, nullptr, 100, nullptr), -1) << "no null image with a size";
  std::vector<uint8_t> empty;
  EXPECT_EQ(loadFromMemory(empty.data(), 0), loadNotModule);

  std::vector<int16_t> pcm(2 * 1000, 123);
  render(pcm.data(), 1000);
  EXPECT_EQ(pcm, std::vector<int16_t>(2 * 1000, 0));
  ModuleDetails details;
  EXPECT_FALSE(moduleDetails(details));
  EXPECT_FALSE(songLength().ends);
}

TEST_F(LibraryTest, MuteSilencesOnlyTheMutedChannels) {
  std::vector<uint8_t> file = kit::build(busyModule());
  const uint32_t frames = 2 * 44100;
  std::vector<uint8_t> image = kit::withSpare(file);
  ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
  std::vector<int16_t> full = renderFrames(frames);

  struct Case {
    unsigned mask;
    bool leftSame, rightSame, leftSilent, rightSilent;
  } cases[] = {
      {0b0010, true, false, false, false}, // channel 2 (right) muted
      {0b0101, false, true, true, false},  // channels 1 and 3: the left side
      {0b1111, false, false, true, true},
  };
  for (const Case &c : cases) {
    image = kit::withSpare(file);
    ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
    setMuteMask(c.mask);
    std::vector<int16_t> muted = renderFrames(frames);
    bool leftSame = true, rightSame = true, leftSilent = true, rightSilent = true;
    for (uint32_t i = 0; i < frames; ++i) {
      leftSame &= muted[2 * i] == full[2 * i];
      rightSame &= muted[2 * i + 1] == full[2 * i + 1];
      leftSilent &= muted[2 * i] == 0;
      rightSilent &= muted[2 * i + 1] == 0;
    }
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(leftSame, c.leftSame);
    EXPECT_EQ(rightSame, c.rightSame);
    EXPECT_EQ(leftSilent, c.leftSilent);
    EXPECT_EQ(rightSilent, c.rightSilent);
  }
}

TEST_F(LibraryTest, StereoWidthAndVolumeArePostProcessing) {
  std::vector<uint8_t> file = kit::build(busyModule());
  const uint32_t frames = 44100;
  std::vector<int16_t> reference = referenceMix(file, frames);
  std::vector<uint8_t> image;
  auto renderWith = [&](int width, int gain) {
    image = kit::withSpare(file);
    EXPECT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
    setStereo(width);
    setVolume(gain);
    return renderFrames(frames);
  };
  EXPECT_EQ(renderWith(100, 100), reference);
  std::vector<int16_t> mono = renderWith(0, 100);
  std::vector<int16_t> half = renderWith(50, 100);
  std::vector<int16_t> quiet = renderWith(100, 50);
  bool sidesDiffer = false;
  for (uint32_t i = 0; i < frames; ++i) {
    int l = reference[2 * i], r = reference[2 * i + 1];
    sidesDiffer |= l != r;
    ASSERT_EQ(mono[2 * i], mono[2 * i + 1]);
    ASSERT_NEAR(mono[2 * i], (l + r) / 2.0, 0.5);
    ASSERT_NEAR(half[2 * i], (3 * l + r) / 4.0, 0.5);
    ASSERT_NEAR(half[2 * i + 1], (3 * r + l) / 4.0, 0.5);
    ASSERT_NEAR(quiet[2 * i], l / 2.0, 0.5);
  }
  EXPECT_TRUE(sidesDiffer) << "the fixture must be stereo";
}

TEST_F(LibraryTest, PassesEndWhenTheTrackTableWrapsRound) {
  // Speed 3, 2 steps of 32 rows: the first row in tick 3, the wrap in the
  // tick that reads row 65, tick 65 × 3; the first pass is the 194 ticks
  // before it, every later pass 64 × 3 = 192 ticks.
  std::vector<uint8_t> file = kit::build(busyModule(3, 2));
  std::vector<uint8_t> image = kit::withSpare(file);
  ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
  SongLength one = songLength(1);
  SongLength two = songLength(2);
  ASSERT_TRUE(one.ends);
  EXPECT_EQ(one.ticks, 194u);
  EXPECT_EQ(one.frames, 194u * 882);
  EXPECT_EQ(two.ticks, 194u + 192);

  renderFrames(uint32_t(one.frames - 1));
  EXPECT_EQ(position().passes, 0u);
  renderFrames(1); // the request ends on the boundary: the wrapping tick runs
  EXPECT_EQ(position().passes, 1u);
  EXPECT_EQ(position().trackStep, 0u);
  EXPECT_EQ(position().row, 0);
  renderFrames(uint32_t(two.frames - one.frames));
  EXPECT_EQ(position().passes, 2u);
}

TEST_F(LibraryTest, FromAStartStepThePassEndsAtTheWrap) {
  std::vector<uint8_t> file = kit::build(busyModule(3, 3));
  std::vector<uint8_t> image = kit::withSpare(file);
  ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size()), 2), loadOk);
  EXPECT_EQ(position().trackStep, 2u);
  SongLength one = songLength(1);
  ASSERT_TRUE(one.ends);
  EXPECT_EQ(one.ticks, 33u * 3 - 1) << "one step of 32 rows, then the wrap";
  EXPECT_EQ(songLength(2).ticks, 33u * 3 - 1 + 96 * 3) << "then all three steps";
}

TEST_F(LibraryTest, ChannelsThatChangeStepApartCountAPassWhenTheLastWraps) {
  // Channel 0's pattern ends after 16 rows (FC14 end marker), the others'
  // after 32, so channel 0 runs out of track steps first.
  kit::ModuleDesc m = busyModule(2, 2);
  kit::Pattern shortPattern(32);
  shortPattern[0] = {kit::note("C-2"), 0};
  shortPattern[16] = {0x49, 0};
  m.patterns.push_back(shortPattern);
  for (auto &step : m.steps) {
    step.columns[0].pattern = 2;
    for (auto &column : step.columns)
      column.soundTranspose = 0;
  }
  std::vector<uint8_t> image = kit::withSpare(kit::build(m));
  ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
  SongLength one = songLength(1);
  ASSERT_TRUE(one.ends);
  bool channel0Wrapped = false;
  uint16_t lastPos[4] = {};
  // Tick by tick: each request of 882 frames ends with the next tick.
  for (uint64_t frames = 0; frames < one.frames; frames += 882) {
    renderFrames(882);
    bool done = frames + 882 == one.frames;
    EXPECT_EQ(position().passes, done ? 1u : 0u) << "after " << frames + 882 << " frames";
    if (channels[0].trackPos == 0 && lastPos[0] != 0)
      channel0Wrapped = true;
    if (done) {
      for (int j = 1; j < 4; ++j)
        EXPECT_TRUE(channels[j].trackPos == 0 && lastPos[j] != 0) << "channel " << j;
    }
    for (int j = 0; j < 4; ++j)
      lastPos[j] = channels[j].trackPos;
    EXPECT_FALSE(done && !channel0Wrapped) << "channel 0 wraps before the others";
  }
}

TEST_F(LibraryTest, SongLengthGivesUpAtTheCapAndLeavesThePlayerAsItWas) {
  std::vector<uint8_t> file = kit::build(busyModule(6, 4)); // 4 × 32 × 6 ticks
  std::vector<int16_t> reference = referenceMix(file, 3000 + 5000);
  std::vector<uint8_t> image = kit::withSpare(file);
  ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
  std::vector<int16_t> first = renderFrames(3000);
  EXPECT_FALSE(songLength(1, 10).ends) << "768 ticks do not fit in 10 seconds";
  EXPECT_TRUE(songLength(1, 20).ends);
  std::vector<int16_t> second = renderFrames(5000);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, reference);
}

TEST_F(LibraryTest, RestartGoesToTheStepAsAFreshLoadWould) {
  std::vector<uint8_t> file = kit::build(busyModule(3, 3));
  std::vector<int16_t> reference = referenceMix(file, 20000, 1);
  std::vector<uint8_t> image = kit::withSpare(file);
  ASSERT_EQ(loadFromMemory(image.data(), uint32_t(image.size())), loadOk);
  renderFrames(5000);
  ASSERT_TRUE(restart(1));
  EXPECT_EQ(position().trackStep, 1u);
  EXPECT_EQ(renderFrames(20000), reference);
}

TEST_F(LibraryTest, DetailsComeFromTheHeader) {
  kit::ModuleDesc m = busyModule(5, 3);
  m.samples[0].data = kit::noise(100);
  m.samples[0].repeatOffset = 10;
  m.samples[0].repeatLength = 20;
  m.samples[2].pack = {{kit::sineWave(64), 0, 32}, {kit::squareWave(16), 0, 8}};
  std::vector<uint8_t> file = kit::build(m);
  std::string path = writeFile("details.fc", file);
  ASSERT_EQ(load(path.c_str()), loadOk);
  ModuleDetails d;
  ASSERT_TRUE(moduleDetails(d));
  EXPECT_EQ(d.variant, Variant::fc14);
  EXPECT_EQ(d.imageSize, file.size() + 8);
  EXPECT_EQ(d.trackSteps, 3u);
  EXPECT_EQ(trackSteps(), 3u);
  EXPECT_EQ(d.startSpeed, 5u);
  EXPECT_EQ(d.patterns, 2u);
  EXPECT_EQ(d.freqSeqs, 2u);
  EXPECT_EQ(d.volSeqs, 2u);
  EXPECT_EQ(d.samples[0].length, 50u);
  EXPECT_EQ(d.samples[0].repeatOffset, 10u);
  EXPECT_EQ(d.samples[0].repeatLength, 20u);
  EXPECT_FALSE(d.samples[0].pack);
  EXPECT_TRUE(d.samples[2].pack);
  EXPECT_EQ(d.samples[1].length, 0u);
  EXPECT_EQ(d.waveformsInUse, 2u);
  EXPECT_EQ(d.waveformLengths[0], 16u);
  EXPECT_EQ(d.waveformLengths[1], 32u);

  m.variant = kit::Variant::smod;
  m.samples[2].pack.clear();
  m.waveforms.clear();
  std::vector<uint8_t> smod = kit::withSpare(kit::build(m));
  ASSERT_EQ(loadFromMemory(smod.data(), uint32_t(smod.size())), loadOk);
  ASSERT_TRUE(moduleDetails(d));
  EXPECT_EQ(d.variant, Variant::smod);
  EXPECT_EQ(d.waveformsInUse, 47u) << "the built-in set";
  EXPECT_EQ(d.waveformLengths[46], 24u);
}

} // namespace
