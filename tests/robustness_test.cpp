// The library and the program's loading entry under hostile use: failed loads
// that must not keep memory, API calls with arguments that cannot be, and
// the damage check, which judges only what the song can reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/common/replayer.h"
#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FCREPLAY_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FCREPLAY_TEST_ASAN 1
#endif
#ifdef FCREPLAY_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace fs = std::filesystem;
using namespace fcreplay;

namespace {

// Bytes the heap holds for the program now.
size_t heapInUse() {
#ifdef FCREPLAY_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// An SMOD song: one step, notes with volume sequences 0 and 1, which name
// frequency sequences 0 and 1; sequence 0 selects sample 0.
kit::ModuleDesc smallSong() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::smod;
  m.steps = {{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 3}};
  m.patterns = {{{kit::note("C-2"), 0}, {}, {kit::note("E-2"), 1}}};
  m.freqSeqs = {{0xE2, 0, 0, 0xE1}, {0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 0xE1}},
               {.speed = 1, .freqSeq = 1, .data = {40, 0xE1}}};
  m.samples[0].data = kit::sawWave(64);
  return m;
}

template <typename Bytes> std::vector<uint8_t> copy(const Bytes &bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> minus(std::vector<uint8_t> bytes, size_t cut) {
  bytes.resize(bytes.size() - cut);
  return bytes;
}

} // namespace

TEST(RobustnessTest, FailedLoadsKeepNoMemory) {
  Player player;
  const std::vector<uint8_t> song = kit::build(smallSong());
  ASSERT_TRUE(player.load(song.data(), song.size()));
  const std::vector<uint8_t> junk(1 << 20, 0x5A); // 1 MB that is no module
  const size_t before = heapInUse();
  for (int i = 0; i < 1000; ++i)
    ASSERT_FALSE(player.load(junk.data(), junk.size()));
  EXPECT_LT(heapInUse(), before + (8u << 20));
  EXPECT_EQ(copy(player.fileBytes()), song) << "the loaded module stays";

  // The program's entry, which reads the file into its own buffer first.
  const fs::path path = fs::temp_directory_path() / ("fcreplay_junk_" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(junk.data()), std::streamsize(junk.size()));
  const fs::path good = path.string() + ".fc";
  std::ofstream(good, std::ios::binary)
      .write(reinterpret_cast<const char *>(song.data()), std::streamsize(song.size()));
  ASSERT_EQ(cli::replayerOpen(false, nullptr, 0, good.c_str()), 0);
  const size_t programBefore = heapInUse();
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(cli::replayerOpen(false, nullptr, 0, path.c_str()), -1);
  EXPECT_LT(heapInUse(), programBefore + (8u << 20));
  EXPECT_EQ(copy(cli::player().fileBytes()), song);
  ASSERT_NE(cli::moduleImage, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(cli::moduleImage, cli::moduleImage + song.size()), song)
      << "the image in play stays";
  fs::remove(path);
  fs::remove(good);
}

// Every entry of the player with arguments that cannot be, on an empty, a
// loaded and a moved-from player: an error or nothing, never a crash.
TEST(RobustnessTest, ApiEntriesCheckTheirArguments) {
  const std::vector<uint8_t> song = kit::build(smallSong());
  Player empty, loaded, movedFrom;
  ASSERT_TRUE(loaded.load(song.data(), song.size()));
  ASSERT_TRUE(movedFrom.load(song.data(), song.size()));
  Player taker(std::move(movedFrom));
  struct Case {
    const char *label;
    std::function<Status(Player &)> call;
    Status onEmpty, onLoaded;
  } cases[] = {
      {"load(nullptr path)", [](Player &p) { return p.load(nullptr).status; },
       Status::invalidArgument, Status::invalidArgument},
      {"load(\"\")", [](Player &p) { return p.load("").status; }, Status::invalidArgument,
       Status::invalidArgument},
      {"load(nullptr, 100)", [](Player &p) { return p.load(nullptr, 100).status; },
       Status::invalidArgument, Status::invalidArgument},
      {"load(nullptr, 0)", [](Player &p) { return p.load(nullptr, 0).status; }, Status::notModule,
       Status::notModule},
      {"load(data, huge)",
       [](Player &p) {
         static const uint8_t byte = 0;
         return p.load(&byte, size_t(maxModuleBytes) + 1).status;
       },
       Status::tooLarge, Status::tooLarge},
      {"restart(5000)", [](Player &p) { return p.restart(5000).status; }, Status::notLoaded,
       Status::outOfRange},
      {"restart(1) on one step", [](Player &p) { return p.restart(1).status; }, Status::notLoaded,
       Status::outOfRange},
      {"jumpToStep(5000)", [](Player &p) { return p.jumpToStep(5000).status; }, Status::notLoaded,
       Status::outOfRange},
      {"seekStep(5000)", [](Player &p) { return p.seekStep(5000).status; }, Status::notLoaded,
       Status::outOfRange},
      {"seekFrame(0)", [](Player &p) { return p.seekFrame(0).status; }, Status::notLoaded,
       Status::ok},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.call(empty), c.onEmpty);
    EXPECT_EQ(c.call(movedFrom), c.onEmpty);
    EXPECT_EQ(c.call(loaded), c.onLoaded);
  }
  EXPECT_EQ(copy(loaded.fileBytes()), song) << "failed calls leave the module";
  for (Player *p : {&empty, &movedFrom, &loaded}) {
    float floats[4];
    EXPECT_EQ(p->render(static_cast<int16_t *>(nullptr), 100), 0u);
    EXPECT_EQ(p->render(static_cast<float *>(nullptr), 100), 0u);
    EXPECT_EQ(p->render(floats, 0), 0u);
    (void)p->channel(4);
    (void)p->channel(UINT32_MAX);
    (void)p->position();
    (void)p->details();
    (void)p->damage();
    (void)p->duration(0, 0);
    p->solo(99);
    p->setStereo(-1);
    p->setVolume(100000);
    EXPECT_EQ(p->stereo(), 0);
    EXPECT_EQ(p->volume(), 400);
  }
}

// What reaches past the end of the file counts only when the song can reach
// it; each section is judged the same way.
TEST(RobustnessTest, DamageCountsWhatTheSongUses) {
  struct Case {
    const char *label;
    std::function<void(kit::ModuleDesc &)> change;
    size_t cut;  // bytes cut off the end
    int section; // -1: no damage
    uint64_t missing = 0;
  } cases[] = {
      {"intact", [](kit::ModuleDesc &) {}, 0, -1},
      {"unused last sample cut by 9",
       [](kit::ModuleDesc &m) { m.samples[5].data = kit::noise(100); }, 9, -1},
      {"used last sample cut by 9",
       [](kit::ModuleDesc &m) {
         m.samples[5].data = kit::noise(100);
         m.freqSeqs[1] = {0xE2, 5, 0, 0xE1};
       },
       9, int(Damage::Section::samples), 9},
      {"sample used through a jump",
       [](kit::ModuleDesc &m) {
         m.samples[5].data = kit::noise(100);
         m.freqSeqs[1] = {0xE7, 2};
         m.freqSeqs.push_back({0xE4, 5, 0xE1});
       },
       1, int(Damage::Section::samples), 1},
      {"300 unused frequency sequences declared",
       [](kit::ModuleDesc &m) { m.overrides.freqSeqLength = 302 * 64; }, 0, -1},
      {"a declared frequency sequence in use past the end",
       [](kit::ModuleDesc &m) {
         m.overrides.freqSeqLength = 200 * 64;
         m.volSeqs[1].freqSeq = 199;
       },
       0, int(Damage::Section::freqSeqs), 1},
      {"50 unused patterns declared",
       [](kit::ModuleDesc &m) { m.overrides.patternLength = 51 * 64; }, 0, -1},
      {"60 unused volume sequences declared",
       [](kit::ModuleDesc &m) { m.overrides.volSeqLength = 62 * 64; }, 0, -1},
      {"a volume sequence in use past the end",
       [](kit::ModuleDesc &m) {
         m.overrides.volSeqLength = 62 * 64;
         m.patterns[0].resize(32);
         m.patterns[0][4] = {kit::note("G-2"), 61};
       },
       0, int(Damage::Section::volSeqs), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    kit::ModuleDesc m = smallSong();
    c.change(m);
    std::vector<uint8_t> bytes = minus(kit::build(m), c.cut);
    Player player;
    ASSERT_TRUE(player.load(bytes.data(), bytes.size()));
    const std::vector<Damage> damage = player.damage();
    if (c.section < 0) {
      EXPECT_TRUE(damage.empty()) << damage.front().text;
      continue;
    }
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(int(damage[0].section), c.section) << damage[0].text;
    // Sequences past the end are measured to the end of the furthest one.
    if (c.section == int(Damage::Section::samples))
      EXPECT_EQ(damage[0].bytesMissing, c.missing);
    else
      EXPECT_GT(damage[0].bytesMissing, 0u);
  }
}

namespace {

// An FC14 song whose sample 0 is a pack with one one-shot entry: playing the
// entry writes a silent word at its repeat start. The entry's data offset is
// bent so that the word lands `target` bytes into the image, in bytes the
// song reads. Channel 0 selects the entry in row 4; channel 1 plays sample 1
// through frequency sequence 1 every 8 rows; steps 0 and 1 run at speed 6.
std::vector<uint8_t> packWriteSong(uint32_t kit::Layout::*section, uint32_t into) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}}}, 6},
             {{{{2, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}}}, 0}};
  kit::Pattern withPack(32), tune(32);
  withPack[4] = {kit::note("C-3"), 0};
  for (int r = 0; r < 32; r += 8)
    tune[r] = {kit::note(r % 16 ? "G-2" : "C-2"), 1};
  m.patterns = {withPack, tune, kit::Pattern(32)};
  m.freqSeqs = {{0xE9, 0, 0, 0, 0xE1}, {0xE2, 1, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 0xE1}},
               {.speed = 1, .freqSeq = 1, .data = {50, 40, 0xE1}}};
  m.samples[0].pack = {{.data = kit::noise(64), .repeatOffset = 0, .repeatLength = 1}};
  m.samples[1].data = kit::sawWave(128);
  m.samples[1].repeatLength = 64;
  kit::Layout layout;
  std::vector<uint8_t> file = kit::build(m, &layout);
  // The entry's data offset, from the pack's data area, wraps to the target.
  const uint32_t offset = layout.*section + into - (layout.sampleOffset[0] + 4 + 320);
  for (uint32_t i = 0; i < 4; ++i)
    file[layout.sampleOffset[0] + 4 + i] = uint8_t(offset >> (24 - 8 * i));
  return file;
}

std::vector<int16_t> pcm(Player &player, size_t frames) {
  std::vector<int16_t> out(2 * frames);
  EXPECT_EQ(player.render(out.data(), frames), frames);
  return out;
}

} // namespace

// The engine writes into the one copy of the module a player keeps. Where the
// write lands in bytes the song reads, a restart, the length search and the
// seeks must still see the module as loaded, and the sound that goes on
// after a search is the sound without it.
TEST(RobustnessTest, WritesIntoTheModuleAreTakenBack) {
  struct Case {
    const char *label;
    uint32_t kit::Layout::*section;
    uint32_t into;
  } cases[] = {
      // Step 0's speed byte: a start after the write would run at speed 3.
      {"write over the first step's speed", &kit::Layout::trackTable, 12},
      // Frequency sequence 1 loses its sound selection.
      {"write over a frequency sequence", &kit::Layout::freqSeqs, 64},
  };
  constexpr size_t played = 882 * 30; // past the write in row 4
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> file = packWriteSong(c.section, c.into);
    Player fresh, player, plain;
    ASSERT_TRUE(fresh.load(file.data(), file.size()));
    ASSERT_TRUE(player.load(file.data(), file.size()));
    ASSERT_TRUE(plain.load(file.data(), file.size()));
    const SongLength length = fresh.duration(2, 60);
    ASSERT_TRUE(length.ends);
    const std::vector<int16_t> start = pcm(fresh, played);
    const std::vector<int16_t> later = pcm(fresh, played);

    EXPECT_EQ(pcm(player, played), start);
    ASSERT_EQ(copy(player.fileBytes()), file) << "fileBytes after playing";
    EXPECT_EQ(pcm(player, played), later) << "playing on after fileBytes";
    (void)pcm(plain, 2 * played);

    // Searches on a module the song has written into, then the sound after
    // them against the player that never searched.
    EXPECT_EQ(player.duration(2, 60).frames, length.frames);
    EXPECT_EQ(player.durationFromStart(2, 60).frames, length.frames);
    EXPECT_EQ(copy(player.fileBytes()), file) << "fileBytes after the search";
    EXPECT_EQ(pcm(player, played), pcm(plain, played)) << "playing on after the search";

    ASSERT_TRUE(player.restart(0));
    EXPECT_EQ(pcm(player, played), start) << "restart";
    ASSERT_TRUE(player.seekStep(1));
    ASSERT_TRUE(fresh.seekStep(1));
    EXPECT_EQ(player.position().frames, fresh.position().frames);
    EXPECT_EQ(pcm(player, played), pcm(fresh, played)) << "seekStep";
    ASSERT_TRUE(player.seekFrame(played / 2));
    Player reference;
    ASSERT_TRUE(reference.load(file.data(), file.size()));
    (void)pcm(reference, played / 2);
    EXPECT_EQ(pcm(player, played), pcm(reference, played)) << "seekFrame";
  }
}
