// The player object: loading from a file and from memory, rendering exactly
// the engine's mix, mute, stereo and volume, song passes and length, the repeat
// count, restarts and seeks, module details, and players side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"
#include "replay/engine.h"

namespace fs = std::filesystem;
using namespace fcreplay;

namespace {

// Four channels playing square and saw waveforms at different pitches and
// volumes, `steps` track steps at speed `speed`, 32 rows per pattern.
kit::ModuleDesc busyModule(uint8_t speed = 3, size_t steps = 2) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  // Only the first step carries the speed byte; later steps have 0 and keep it. Channels 0 and 2
  // play pattern 0, channels 1 and 3 play pattern 1, with transposes 0, +5, +12 and −7 and a sound
  // transpose of 1 on channels 2 and 3.
  for (size_t s = 0; s < steps; ++s)
    m.steps.push_back(
        {{{{0, 0, 0}, {1, 5, 0}, {0, 12, 1}, {1, -7, 1}}}, s == 0 ? speed : uint8_t(0)});
  kit::Pattern a(32), b(32);
  // Pattern a has a note every 4 rows: G-2 on rows 0, 8, 16 and 24, where r % 8 is 0, and C-2 on
  // rows 4, 12, 20 and 28, all with volume sequence 0. Pattern b has E-2 on rows 2, 8, 14, 20 and
  // 26 with volume sequence 1.
  for (int r = 0; r < 32; r += 4)
    a[r] = {kit::note(r % 8 ? "C-2" : "G-2"), 0};
  for (int r = 2; r < 32; r += 6)
    b[r] = {kit::note("E-2"), 1};
  m.patterns = {a, b};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}, {0xE2, 11, 0, 0xE1}};
  // Volume sequence 0 uses frequency sequence 0 at speed 1; volume sequence 1 uses frequency
  // sequence 1 at speed 2.
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 50, 40, 30, 0xE1}},
               {.speed = 2, .freqSeq = 1, .data = {48, 44, 40, 0xE1}}};
  m.waveforms = {kit::squareWave(32), kit::sawWave(64)};
  return m;
}

std::vector<int16_t> renderFrames(Player &player, size_t frames) {
  // Frames are interleaved stereo, two int16 values each. EXPECT rather than ASSERT lets a short
  // render go on to the comparison that follows.
  std::vector<int16_t> pcm(2 * frames);
  EXPECT_EQ(player.render(pcm.data(), frames), frames);
  return pcm;
}

// The engine's own mix: a fresh engine on a copy with 8 spare bytes,
// through the render loop alone.
std::vector<int16_t> referenceMix(const std::vector<uint8_t> &file, uint32_t frames,
                                  uint32_t startStep = 0) {
  std::vector<uint8_t> image = kit::withSpare(file);
  // The engine is declared after the image, so it is destroyed first and never outlives the bytes
  // it was opened on.
  auto engine = std::make_unique<fcEngine>();
  EXPECT_TRUE(engine->fcOpen(image.data(), uint32_t(image.size()), startStep));
  std::vector<int16_t> pcm(2 * size_t(frames));
  // frames × 4 is the buffer's size in bytes, with two 16-bit samples to a frame.
  mixerRender(*engine, pcm.data(), frames * 4);
  return pcm;
}

Player loaded(const std::vector<uint8_t> &file) {
  Player player;
  // A failed load is reported but still returns a Player with nothing loaded.
  EXPECT_TRUE(player.load(file.data(), file.size()));
  return player;
}

class LibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory name holds the process id and the test name, so concurrent test runs do not
    // share files; TearDown removes it.
    dir = fs::temp_directory_path() /
          ("fcreplay_library_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string writeFile(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string path = (dir / name).string();
    // The temporary ofstream is closed at the end of this statement, so the bytes are on disk
    // before the path is returned and loaded.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  fs::path dir;
};

TEST_F(LibraryTest, EveryRouteRendersExactlyTheEnginesMixAndLeavesTheCallersBytes) {
  std::vector<uint8_t> file = kit::build(busyModule());
  // 882 frames make one tick, so 3 × 44100 is exactly 150 ticks and the extra 17 frames end the
  // render in the middle of a tick.
  const uint32_t frames = 3 * 44100 + 17;
  std::vector<int16_t> reference = referenceMix(file, frames);

  Player fromFile;
  ASSERT_TRUE(fromFile.load(writeFile("busy.fc", file).c_str()));
  EXPECT_EQ(renderFrames(fromFile, frames), reference) << "file route";
  // The player keeps the file as read, without the 8 spare bytes the engine is given.
  EXPECT_TRUE(std::ranges::equal(fromFile.fileBytes(), file));

  const std::vector<uint8_t> copy = file;
  Player fromMemory = loaded(file);
  EXPECT_EQ(file, copy) << "the caller's bytes are never changed";
  // Rendered in uneven slices: the same frames.
  std::vector<int16_t> sliced(2 * size_t(frames));
  // Slice sizes run 1, 4, 13, 40, 121 and so on, and the last one is clipped to the frames left,
  // so requests start and end at uneven points inside ticks.
  for (size_t done = 0, slice = 1; done < frames; done += slice, slice = slice * 3 + 1)
    ASSERT_EQ(fromMemory.render(sliced.data() + 2 * done, std::min<size_t>(slice, frames - done)),
              std::min<size_t>(slice, frames - done));
  EXPECT_EQ(sliced, reference) << "memory route";

  // Floats are the same samples / 32768.
  Player floats = loaded(file);
  std::vector<float> f(2 * 1000);
  ASSERT_EQ(floats.render(f.data(), 1000), 1000u);
  // Dividing by 32768, a power of two, is exact for every int16 value, so exact float equality
  // holds.
  for (size_t i = 0; i < f.size(); ++i)
    ASSERT_EQ(f[i], float(reference[i]) / 32768.0f);
}

TEST_F(LibraryTest, FailedLoadsSayWhyAndKeepTheModuleLoadedBefore) {
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
  struct Case {
    std::string path;
    Status status;
    const char *message;
  } cases[] = {
      {(dir / "missing.fc").string(), Status::fileError, "No such file"},
      {dir.string(), Status::fileError, "is a directory"},
      {writeFile("text.fc", text), Status::notModule, "not a Future Composer module"},
      {"", Status::invalidArgument, "no file name"},
  };
  std::vector<uint8_t> file = kit::build(busyModule());
  Player player = loaded(file);
  std::vector<int16_t> first = renderFrames(player, 1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Result r = player.load(c.path.c_str());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    EXPECT_TRUE(player.isLoaded()) << "the module loaded before stays";
  }
  // Null data and zero-length data are rejected without a path.
  EXPECT_EQ(player.load(nullptr).status, Status::invalidArgument);
  EXPECT_EQ(player.load(nullptr, 10).status, Status::invalidArgument);
  EXPECT_EQ(player.load(text.data(), 0).status, Status::notModule);
  // The song goes on where it was.
  std::vector<int16_t> next = renderFrames(player, 1000);
  first.insert(first.end(), next.begin(), next.end());
  // The 2000 frames must equal one uninterrupted render, so the failed loads neither reset nor
  // advanced the song.
  EXPECT_EQ(first, referenceMix(file, 2000));

  Player empty;
  std::vector<int16_t> pcm(2 * 1000, 123);
  // A player with nothing loaded renders 0 frames; the buffer is filled with 123 beforehand.
  EXPECT_EQ(empty.render(pcm.data(), 1000), 0u);
  EXPECT_EQ(empty.render(static_cast<int16_t *>(nullptr), 10), 0u);
  EXPECT_FALSE(empty.isLoaded());
  EXPECT_EQ(empty.details().variant, Variant::none);
  EXPECT_FALSE(empty.duration().ends);
  EXPECT_EQ(empty.restart(0).status, Status::notLoaded);
  EXPECT_EQ(empty.seekFrame(10).status, Status::notLoaded);
}

TEST_F(LibraryTest, MuteSilencesOnlyTheMutedChannels) {
  std::vector<uint8_t> file = kit::build(busyModule());
  const uint32_t frames = 2 * 44100;
  Player plain = loaded(file);
  std::vector<int16_t> full = renderFrames(plain, frames);

  struct Case {
    unsigned mask;
    bool leftSame, rightSame, leftSilent, rightSilent;
  } cases[] = {
      {0b0010, true, false, false, false}, // channel 2 (right) muted
      {0b0101, false, true, true, false},  // channels 1 and 3: the left side
      {0b1111, false, false, true, true},
  };
  for (const Case &c : cases) {
    Player player = loaded(file);
    player.setMuteMask(c.mask);
    std::vector<int16_t> muted = renderFrames(player, frames);
    // Each flag starts true and is ANDed over every frame, so a single differing or non-zero
    // sample clears it.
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
    EXPECT_EQ(player.channel(0).muted, (c.mask & 1) != 0);
  }
  Player solo = loaded(file);
  solo.solo(1);
  // solo(1) leaves only bit 1 clear.
  EXPECT_EQ(solo.muteMask(), 0b1101u);
}

TEST_F(LibraryTest, StereoWidthAndVolumeArePostProcessing) {
  std::vector<uint8_t> file = kit::build(busyModule());
  const uint32_t frames = 44100;
  std::vector<int16_t> reference = referenceMix(file, frames);
  auto renderWith = [&](int width, int gain) {
    // Each setting gets a fresh player, so no setting carries over to the next.
    Player player = loaded(file);
    player.setStereo(width);
    player.setVolume(gain);
    return renderFrames(player, frames);
  };
  // Full width at full volume must leave the engine's mix unchanged.
  EXPECT_EQ(renderWith(100, 100), reference);
  std::vector<int16_t> mono = renderWith(0, 100);
  std::vector<int16_t> half = renderWith(50, 100);
  std::vector<int16_t> quiet = renderWith(100, 50);
  bool sidesDiffer = false;
  for (uint32_t i = 0; i < frames; ++i) {
    int l = reference[2 * i], r = reference[2 * i + 1];
    sidesDiffer |= l != r;
    ASSERT_EQ(mono[2 * i], mono[2 * i + 1]);
    // Width 0 gives both sides (l + r) / 2, width 50 mixes a quarter of the other side into each,
    // and volume 50 halves the sample. With l = 100 and r = 20 that is 60, then 80 and 40, then
    // 50; the 0.5 tolerance allows for rounding.
    ASSERT_NEAR(mono[2 * i], (l + r) / 2.0, 0.5);
    ASSERT_NEAR(half[2 * i], (3 * l + r) / 4.0, 0.5);
    ASSERT_NEAR(half[2 * i + 1], (3 * r + l) / 4.0, 0.5);
    ASSERT_NEAR(quiet[2 * i], l / 2.0, 0.5);
  }
  // With a mono fixture every width would give the same output and the width checks would prove
  // nothing.
  EXPECT_TRUE(sidesDiffer) << "the fixture must be stereo";
}

TEST_F(LibraryTest, PassesEndWhenTheTrackTableWrapsRound) {
  // Speed 3, 2 steps of 32 rows: the first row in tick 3, the wrap in the
  // tick that reads row 65, tick 65 × 3; the first pass is the 194 ticks
  // before it, every later pass 64 × 3 = 192 ticks.
  Player player = loaded(kit::build(busyModule(3, 2)));
  SongLength one = player.duration(1);
  SongLength two = player.duration(2);
  ASSERT_TRUE(one.ends);
  EXPECT_EQ(one.ticks, 194u);
  // At 882 frames a tick, the first pass is 194 × 882 frames.
  EXPECT_EQ(one.frames, 194u * 882);
  EXPECT_EQ(two.ticks, 194u + 192);

  // One frame short of the boundary, the wrapping tick has not run yet and no pass is counted.
  renderFrames(player, one.frames - 1);
  EXPECT_EQ(player.position().passes, 0u);
  renderFrames(player, 1); // the request ends on the boundary: the wrapping tick runs
  EXPECT_EQ(player.position().passes, 1u);
  EXPECT_EQ(player.position().trackStep, 0u);
  EXPECT_EQ(player.position().row, 0);
  EXPECT_EQ(player.position().frames, one.frames);
  renderFrames(player, two.frames - one.frames);
  EXPECT_EQ(player.position().passes, 2u);
}

TEST_F(LibraryTest, TheRepeatCountEndsTheSongAtThePassEnd) {
  std::vector<uint8_t> file = kit::build(busyModule(3, 2));
  // A repeat count of 1 plays the first pass and one repeat, which is the length duration(2)
  // reports.
  const SongLength two = loaded(file).duration(2);
  ASSERT_TRUE(two.ends);
  std::vector<int16_t> reference = referenceMix(file, uint32_t(two.frames));
  // The request sizes lie above, at and below one tick of 882 frames; the last request of each run
  // comes back short.
  for (size_t request : {size_t(4096), size_t(882), size_t(1), size_t(100000)}) {
    SCOPED_TRACE(request);
    Player player = loaded(file);
    player.setRepeatCount(1);
    std::vector<int16_t> all, block(2 * request);
    size_t got;
    // A short or empty render marks the end, so the loop stops on either.
    while ((got = player.render(block.data(), request)) != 0) {
      all.insert(all.end(), block.begin(), block.begin() + std::ptrdiff_t(2 * got));
      if (got < request)
        break;
    }
    EXPECT_TRUE(player.ended());
    EXPECT_EQ(player.render(block.data(), request), 0u) << "0 frames at the end";
    EXPECT_EQ(all.size(), 2 * two.frames);
    EXPECT_TRUE(all == reference);
  }
  Player forever = loaded(file);
  // −1 is the default and never ends: 10 seconds still render in full.
  EXPECT_EQ(forever.repeatCount(), -1);
  std::vector<int16_t> block(2 * 44100);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(forever.render(block.data(), 44100), 44100u);
  EXPECT_FALSE(forever.ended());
}

TEST_F(LibraryTest, FromAStartStepThePassEndsAtTheWrap) {
  Player player = loaded(kit::build(busyModule(3, 3)));
  ASSERT_TRUE(player.restart(2));
  EXPECT_EQ(player.position().trackStep, 2u);
  SongLength one = player.durationFromStart(1);
  ASSERT_TRUE(one.ends);
  // From step 0 one pass is 96 × 3 + 2 = 290 ticks, as two steps gave 64 × 3 + 2 = 194 above.
  EXPECT_EQ(one.ticks, 33u * 3 - 1) << "one step of 32 rows, then the wrap";
  EXPECT_EQ(player.durationFromStart(2).ticks, 33u * 3 - 1 + 96 * 3) << "then all three steps";
  EXPECT_EQ(player.duration(1).ticks, 96u * 3 + 2) << "from step 0";
  // With 3 steps only 0 to 2 are valid, and the message names the step count.
  EXPECT_EQ(player.restart(3).status, Status::outOfRange);
  EXPECT_NE(player.restart(3).message.find("3 steps"), std::string::npos);
}

TEST_F(LibraryTest, ChannelsThatChangeStepApartCountAPassWhenTheLastWraps) {
  // Channel 0's pattern ends after 16 rows (FC14 end marker), the others'
  // after 32, so channel 0 runs out of track steps first.
  kit::ModuleDesc m = busyModule(2, 2);
  kit::Pattern shortPattern(32);
  shortPattern[0] = {kit::note("C-2"), 0};
  // The 0x49 byte on row 16 ends this pattern; it becomes channel 0's pattern in every step, and
  // the sound transposes are set to 0.
  shortPattern[16] = {0x49, 0};
  m.patterns.push_back(shortPattern);
  for (auto &step : m.steps) {
    step.columns[0].pattern = 2;
    for (auto &column : step.columns)
      column.soundTranspose = 0;
  }
  Player player = loaded(kit::build(m));
  SongLength one = player.duration(1);
  ASSERT_TRUE(one.ends);
  bool channel0Wrapped = false;
  uint32_t lastStep[4] = {};
  // Tick by tick: each request of 882 frames ends with the next tick.
  for (uint64_t frames = 0; frames < one.frames; frames += 882) {
    renderFrames(player, 882);
    bool done = frames + 882 == one.frames;
    EXPECT_EQ(player.position().passes, done ? 1u : 0u) << "after " << frames + 882 << " frames";
    // lastStep holds each channel's step from the previous tick; a move from a non-zero step to 0
    // is a wrap.
    if (player.channel(0).trackStep == 0 && lastStep[0] != 0)
      channel0Wrapped = true;
    if (done) {
      for (uint32_t j = 1; j < 4; ++j)
        EXPECT_TRUE(player.channel(j).trackStep == 0 && lastStep[j] != 0) << "channel " << j;
    }
    for (uint32_t j = 0; j < 4; ++j)
      lastStep[j] = player.channel(j).trackStep;
    EXPECT_FALSE(done && !channel0Wrapped) << "channel 0 wraps before the others";
  }
}

TEST_F(LibraryTest, DurationGivesUpAtTheCapAndLeavesTheSongAsItWas) {
  // 768 ticks × 882 frames come to about 15.4 seconds at 44100 Hz, between the 10-second and
  // 20-second caps.
  std::vector<uint8_t> file = kit::build(busyModule(6, 4)); // 4 × 32 × 6 ticks
  std::vector<int16_t> reference = referenceMix(file, 3000 + 5000);
  Player player = loaded(file);
  std::vector<int16_t> first = renderFrames(player, 3000);
  EXPECT_FALSE(player.duration(1, 10).ends) << "768 ticks do not fit in 10 seconds";
  EXPECT_TRUE(player.duration(1, 20).ends);
  std::vector<int16_t> second = renderFrames(player, 5000);
  first.insert(first.end(), second.begin(), second.end());
  // The two duration calls sit between renders, yet the joined output must match one continuous
  // render.
  EXPECT_EQ(first, reference);
}

TEST_F(LibraryTest, RestartGoesToTheStepAsAFreshStartWouldAndCountsFramesAgain) {
  std::vector<uint8_t> file = kit::build(busyModule(3, 3));
  // The reference is a fresh engine opened at step 1 and rendered with nothing before it.
  std::vector<int16_t> reference = referenceMix(file, 20000, 1);
  Player player = loaded(file);
  renderFrames(player, 5000);
  ASSERT_TRUE(player.restart(1));
  EXPECT_EQ(player.position().trackStep, 1u);
  EXPECT_EQ(player.position().frames, 0u) << "frames count from the restart";
  EXPECT_EQ(renderFrames(player, 20000), reference);
  EXPECT_EQ(player.position().frames, 20000u);
}

TEST_F(LibraryTest, SeeksLandWhereAContinuousRenderIs) {
  // Steps of speeds 3, none (3 stays), 5: a seek to step 1 keeps speed 3,
  // where the engine's own start at step 1 would take speed 3 from its
  // default, and a seek to step 2 finds speed 5.
  kit::ModuleDesc m = busyModule(3, 3);
  // Step 0 now sets speed 4, step 1 has no speed byte, and step 2 sets speed 5.
  m.steps[0].speed = 4;
  m.steps[2].speed = 5;
  std::vector<uint8_t> file = kit::build(m);
  // This is three times one pass at the slowest speed, 96 rows × 5 ticks × 882 frames, enough to
  // cover a seek to step 2 and 20000 more frames.
  const uint64_t total = 3 * 96 * 5 * 882;
  std::vector<int16_t> continuous = referenceMix(file, uint32_t(total));
  Player player = loaded(file);

  for (uint32_t step : {1u, 2u}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(player.seekStep(step));
    const Position at = player.position();
    EXPECT_EQ(at.trackStep, step);
    // Step 1 has no speed byte, so the 4 set at step 0 is still in force.
    EXPECT_EQ(at.speed, step == 1 ? 4u : 5u) << "the speed in force there";
    const uint64_t from = at.frames;
    // A step seek lands on a tick boundary, so the frame count is a whole number of 882-frame
    // ticks.
    EXPECT_EQ(from % 882, 0u);
    std::vector<int16_t> after = renderFrames(player, 20000);
    EXPECT_TRUE(
        std::equal(after.begin(), after.end(), continuous.begin() + std::ptrdiff_t(2 * from)))
        << "the sound after the seek is what plays there";
  }
  // 123457 is not a multiple of 882, so this seek lands inside a tick.
  ASSERT_TRUE(player.seekFrame(123457));
  EXPECT_EQ(player.position().frames, 123457u);
  std::vector<int16_t> after = renderFrames(player, 5000);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), continuous.begin() + 2 * 123457));
  EXPECT_EQ(player.seekStep(3).status, Status::outOfRange);

  // A jump keeps the speed in force on a step without a speed byte.
  ASSERT_TRUE(player.seekStep(2));
  // Jumping back from step 2 keeps speed 5, while restart(1) takes the engine's default of 3.
  ASSERT_TRUE(player.jumpToStep(1));
  EXPECT_EQ(player.position().speed, 5u);
  ASSERT_TRUE(player.restart(1));
  EXPECT_EQ(player.position().speed, 3u) << "the engine's own start: speed 3 without a byte";
}

TEST_F(LibraryTest, DetailsComeFromTheHeader) {
  kit::ModuleDesc m = busyModule(5, 3);
  m.samples[0].data = kit::noise(100);
  m.samples[0].repeatOffset = 10;
  m.samples[0].repeatLength = 20;
  // Sample 2 becomes a pack of two entries, a sine and a square.
  m.samples[2].pack = {{kit::sineWave(64), 0, 32}, {kit::squareWave(16), 0, 8}};
  std::vector<uint8_t> file = kit::build(m);
  Player player;
  ASSERT_TRUE(player.load(writeFile("details.fc", file).c_str()));
  ModuleDetails d = player.details();
  EXPECT_EQ(d.variant, Variant::fc14);
  EXPECT_EQ(d.fileSize, file.size());
  EXPECT_EQ(d.trackSteps, 3u);
  EXPECT_EQ(player.trackSteps(), 3u);
  EXPECT_EQ(d.startSpeed, 5u);
  EXPECT_EQ(d.patterns, 2u);
  EXPECT_EQ(d.freqSeqs, 2u);
  EXPECT_EQ(d.volSeqs, 2u);
  // Lengths are counted in words: 100 bytes of noise give 50.
  EXPECT_EQ(d.samples[0].length, 50u);
  EXPECT_EQ(d.samples[0].repeatOffset, 10u);
  EXPECT_EQ(d.samples[0].repeatLength, 20u);
  EXPECT_FALSE(d.samples[0].pack);
  EXPECT_TRUE(d.samples[2].pack);
  EXPECT_EQ(d.samples[1].length, 0u);
  EXPECT_EQ(d.waveformsInUse, 2u);
  // The 32-byte and 64-byte waveforms are reported in words as 16 and 32.
  EXPECT_EQ(d.waveformLengths[0], 16u);
  EXPECT_EQ(d.waveformLengths[1], 32u);
  // An intact module reports no damage.
  EXPECT_TRUE(player.damage().empty());

  m.variant = kit::Variant::smod;
  m.samples[2].pack.clear();
  m.waveforms.clear();
  Player smod = loaded(kit::build(m));
  d = smod.details();
  EXPECT_EQ(d.variant, Variant::smod);
  // A module built as SMOD reports the 47 built-in waveforms, the last of them 24 words long.
  EXPECT_EQ(d.waveformsInUse, 47u) << "the built-in set";
  EXPECT_EQ(d.waveformLengths[46], 24u);
}

TEST_F(LibraryTest, DamageIsReportedAsData) {
  kit::ModuleDesc m = busyModule();
  m.samples[0].data = kit::noise(100);
  std::vector<uint8_t> file = kit::build(m);
  m.waveforms.clear();
  struct Case {
    size_t cut;
    Damage::Section section;
    const char *text;
  } cases[] = {
      {1, Damage::Section::waveforms, "the waveforms reach 1 byte past the end of the file"},
      {9, Damage::Section::waveforms, "the waveforms reach 9 bytes past the end of the file"},
  };
  for (const Case &c : cases) {
    // Cutting c bytes from the end is reported as c bytes missing from the waveforms.
    std::vector<uint8_t> cut(file.begin(), file.end() - std::ptrdiff_t(c.cut));
    Player player = loaded(cut);
    const std::vector<Damage> damage = player.damage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].section, c.section);
    EXPECT_EQ(damage[0].bytesMissing, c.cut);
    EXPECT_EQ(damage[0].text, c.text);
    std::vector<int16_t> pcm(2 * 44100);
    // A damaged module still renders a full second.
    EXPECT_EQ(player.render(pcm.data(), 44100), 44100u) << "a damaged module still plays";
  }
}

TEST_F(LibraryTest, AStartStepBeyondTheTableReportsTheSpeedItRuns) {
  // The track table's 16-bit offset reaches steps up to 5041; a start beyond
  // that starts at step 0, and the details say step 0's speed.
  Player player = loaded(kit::build(busyModule(5, 1)));
  // The player refuses step 6000, but the engine below opens on it, falls back to step 0 and runs
  // step 0's speed of 5.
  ASSERT_FALSE(player.restart(6000));
  auto engine = std::make_unique<fcEngine>();
  std::vector<uint8_t> image = kit::withSpare(kit::build(busyModule(5, 1)));
  ASSERT_TRUE(engine->fcOpen(image.data(), uint32_t(image.size()), 6000));
  EXPECT_EQ(engine->speed, 5);
  EXPECT_EQ(player.details().startSpeed, 5u);
}

TEST_F(LibraryTest, PlayersSideBySideAreIndependent) {
  // Two modules and two settings of one module, each rendered alone and then
  // all at once in four threads.
  const std::vector<uint8_t> a = kit::build(busyModule(3, 2));
  const std::vector<uint8_t> b = kit::build(busyModule(5, 3));
  struct Setup {
    const std::vector<uint8_t> *file;
    unsigned mute;
    int stereo;
  } setups[] = {{&a, 0, 100}, {&b, 0, 100}, {&a, 0b0110, 30}, {&b, 0b0001, 0}};
  const size_t frames = 10 * 44100;
  auto renderAlone = [&](const Setup &s) {
    Player player = loaded(*s.file);
    player.setMuteMask(s.mute);
    player.setStereo(s.stereo);
    std::vector<int16_t> pcm(2 * frames);
    // 100 blocks of 4410 frames, a tenth of a second each; the returned counts are not checked.
    for (size_t done = 0; done < frames; done += 4410)
      player.render(pcm.data() + 2 * done, 4410);
    return pcm;
  };
  std::vector<std::vector<int16_t>> alone, together(std::size(setups));
  for (const Setup &s : setups)
    alone.push_back(renderAlone(s));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(setups); ++i)
    threads.emplace_back([&, i] { together[i] = renderAlone(setups[i]); });
  for (std::thread &t : threads)
    t.join();
  for (size_t i = 0; i < std::size(setups); ++i)
    EXPECT_TRUE(alone[i] == together[i]) << "player " << i;
  // The same file with other mute and stereo settings must sound different.
  EXPECT_FALSE(alone[0] == alone[2]) << "the settings are the player's own";
}

TEST_F(LibraryTest, APlayerMovesWithItsSong) {
  std::vector<uint8_t> file = kit::build(busyModule());
  std::vector<int16_t> reference = referenceMix(file, 6000);
  Player first = loaded(file);
  std::vector<int16_t> pcm = renderFrames(first, 3000);
  // The moved-to player picks the song up at frame 3000, and the moved-from player no longer
  // reports a module.
  Player moved = std::move(first);
  std::vector<int16_t> rest = renderFrames(moved, 3000);
  pcm.insert(pcm.end(), rest.begin(), rest.end());
  EXPECT_EQ(pcm, reference);
  EXPECT_FALSE(first.isLoaded());
}

} // namespace
