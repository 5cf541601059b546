// The engine and the mixer allocate nothing while a module plays: a render of
// a whole song through the render loop makes no heap allocation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

#include <malloc.h>

namespace {
std::atomic<long> allocations{0};
// Bytes held through operator new now, and the most held since the last
// resetPeak.
std::atomic<size_t> heldBytes{0};
std::atomic<size_t> peakBytes{0};

size_t blockSize(void *p) {
#ifdef _WIN32
  return _msize(p);
#else
  return malloc_usable_size(p);
#endif
}

void resetPeak() { peakBytes = heldBytes.load(); }
} // namespace

// Counts every allocation of the test program through operator new, and the
// bytes it holds. The replacement pair allocates with malloc and releases
// with free; g++ cannot see that they match once it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t size) {
  ++allocations;
  if (void *p = std::malloc(size ? size : 1)) {
    const size_t held = heldBytes += blockSize(p);
    size_t peak = peakBytes.load();
    while (held > peak && !peakBytes.compare_exchange_weak(peak, held)) {
    }
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
  if (p != nullptr)
    heldBytes -= blockSize(p);
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
// The same for over-aligned types (the engine's band-limited mixer is one).
namespace {
#ifdef _WIN32
// MinGW's runtime tells no aligned block's size: it is kept in front of the
// block, in the first `alignment` bytes (at least a size_t's worth here).
void *alignedBlock(size_t alignment, size_t size) {
  char *base = static_cast<char *>(_aligned_malloc(size + alignment, alignment));
  if (base == nullptr)
    return nullptr;
  *reinterpret_cast<size_t *>(base) = size;
  return base + alignment;
}
size_t alignedSize(void *p, size_t alignment) {
  return *reinterpret_cast<size_t *>(static_cast<char *>(p) - alignment);
}
void freeAligned(void *p, size_t alignment) {
  if (p != nullptr)
    _aligned_free(static_cast<char *>(p) - alignment);
}
#else
void *alignedBlock(size_t alignment, size_t size) {
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
size_t alignedSize(void *p, size_t) { return blockSize(p); }
void freeAligned(void *p, size_t) { std::free(p); }
#endif
} // namespace
void *operator new(std::size_t size, std::align_val_t align) {
  ++allocations;
  const size_t alignment = static_cast<size_t>(align);
  if (void *p = alignedBlock(alignment, size ? size : 1)) {
    const size_t held = heldBytes += alignedSize(p, alignment);
    size_t peak = peakBytes.load();
    while (held > peak && !peakBytes.compare_exchange_weak(peak, held)) {
    }
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void *p, std::align_val_t align) noexcept {
  if (p != nullptr)
    heldBytes -= alignedSize(p, static_cast<size_t>(align));
  freeAligned(p, static_cast<size_t>(align));
}
void operator delete(void *p, std::size_t, std::align_val_t align) noexcept {
  operator delete(p, align);
}

namespace {

TEST(EngineAllocation, PlayingASongAllocatesNothing) {
  // The counter sees allocations at all.
  const long start = allocations.load();
  delete new std::vector<int>(4);
  ASSERT_GE(allocations.load() - start, 2);

  using fcreplay::RenderModel;
  const std::pair<const char *, RenderModel> songs[] = {{"dawnpatrol.fc", RenderModel::exact},
                                                        {"tidepool.smod", RenderModel::exact},
                                                        {"dawnpatrol.fc", RenderModel::a500},
                                                        {"tidepool.smod", RenderModel::a1200}};
  for (const auto &[name, model] : songs) {
    SCOPED_TRACE(std::string(name) + " " + fcreplay::renderModelName(model));
    std::ifstream in(std::filesystem::path(FCREPLAY_SOURCE_DIR) / "examples" / "music" / name,
                     std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(file.empty());
    std::vector<int16_t> block(2 * 4096);
    fcreplay::Player player;
    ASSERT_TRUE(player.load(file.data(), file.size()));
    player.setStereo(60);
    player.setRenderModel(model);
    player.setLedFilter(true);
    const long before = allocations.load();
    // Two minutes: more than one pass of either song, so the track table
    // wraps too; positions are taken as a status line would.
    for (int i = 0; i < 2 * 60 * 44100 / 4096; ++i) {
      player.render(block.data(), i % 3 ? 4096 : 4095);
      (void)player.position();
      (void)player.channel(uint32_t(i % 4));
    }
    EXPECT_EQ(allocations.load() - before, 0);

    // With the checkpoints' slots reserved, renders fill them and allocate
    // nothing; nor do seeks within the budget.
    ASSERT_TRUE(player.reserveCheckpoints());
    const long beforeSlots = allocations.load();
    for (int i = 0; i < 20 * 44100 / 4096; ++i)
      player.render(block.data(), 4096);
    ASSERT_TRUE(player.seekFrame(uint64_t(70) * 44100));
    ASSERT_TRUE(player.seekFrame(uint64_t(35) * 44100 + 3));
    EXPECT_EQ(allocations.load() - beforeSlots, 0);

    // The stems, 16-bit and float, from the memory reserved for them.
    ASSERT_TRUE(player.reserveStems());
    std::vector<int16_t> stems(4 * 2 * 4096);
    int16_t *const out[4] = {&stems[0], &stems[2 * 4096], &stems[4 * 4096], &stems[6 * 4096]};
    std::vector<float> floats(5 * 2 * 4096);
    float *const floatOut[4] = {&floats[2 * 4096], &floats[4 * 4096], &floats[6 * 4096],
                                &floats[8 * 4096]};
    const long beforeStems = allocations.load();
    for (int i = 0; i < 30 * 44100 / 4096; ++i) {
      if (i % 2 == 0)
        player.renderStems(block.data(), out, i % 3 ? 4096 : 4095);
      else
        player.renderStems(floats.data(), floatOut, 4096);
    }
    EXPECT_EQ(allocations.load() - beforeStems, 0);
  }
}

// A player costs what it uses: one that neither seeks nor renders stems
// holds at most 64 KiB beside its module's image, and renders allocate
// nothing; stems and checkpoints take their memory when first asked for (or
// reserved), the checkpoints no more than their budget, none at a budget of
// 0; memoryUse() tells what is held.
TEST(EngineAllocation, APlayerHoldsWhatItUses) {
  std::ifstream in(std::filesystem::path(FCREPLAY_SOURCE_DIR) / "examples" / "music" /
                       "dawnpatrol.fc",
                   std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(file.empty());
  std::vector<int16_t> block(2 * 4096);
  {
    // 100 players that play and never seek.
    const size_t before = heldBytes.load();
    std::vector<fcreplay::Player> players(100);
    for (fcreplay::Player &player : players) {
      ASSERT_TRUE(player.load(file.data(), file.size()));
      player.render(block.data(), 4096);
    }
    const size_t held = heldBytes.load() - before;
    EXPECT_LE(held, size_t{10} << 20) << "100 players";
    EXPECT_LE(held / 100, file.size() + (size_t{64} << 10)) << "one player beside its image";
    const size_t told = players[0].memoryUse();
    EXPECT_GE(told, held / 100 - held / 1000);
    EXPECT_LE(told, held / 100 + held / 2000);
    std::printf("one player of %zu bytes of module: %zu bytes held, %zu told\n", file.size(),
                held / 100, told);
  }
  for (const size_t budget : {size_t{0}, size_t{200} << 10, fcreplay::defaultCheckpointBudget}) {
    SCOPED_TRACE(budget);
    const size_t before = heldBytes.load();
    fcreplay::Player player;
    ASSERT_TRUE(player.setCheckpointBudget(budget));
    ASSERT_TRUE(player.load(file.data(), file.size()));
    EXPECT_EQ(player.checkpointBudget(), budget);
    const size_t loaded = heldBytes.load() - before;
    // Seeks take at most the budget, however far they go.
    for (const uint64_t seconds : {600, 30, 1800, 5})
      ASSERT_TRUE(player.seekFrame(seconds * 44100));
    const size_t seeking = heldBytes.load() - before;
    EXPECT_LE(seeking, loaded + budget);
    if (budget == 0) {
      EXPECT_EQ(seeking, loaded);
    }
    // Stems: their buffers once, at the first stems render.
    std::vector<int16_t> stems(4 * 2 * 1024);
    int16_t *const out[4] = {&stems[0], &stems[2048], &stems[4096], &stems[6144]};
    ASSERT_EQ(player.renderStems(block.data(), out, 1024), 1024u);
    const size_t withStems = heldBytes.load() - before;
    EXPECT_GT(withStems, seeking);
    EXPECT_LE(withStems, seeking + (size_t{160} << 10));
    const long calls = allocations.load();
    for (int i = 0; i < 100; ++i)
      player.renderStems(block.data(), out, 1024);
    EXPECT_EQ(allocations.load(), calls);
    // A smaller budget frees what lies beyond it.
    ASSERT_TRUE(player.setCheckpointBudget(budget / 4));
    EXPECT_LE(heldBytes.load() - before, withStems - seeking + loaded + budget / 4);
  }
}

// A player keeps one copy of its module. Loading the largest module there may
// be, from a file and from memory, and searching its length holds about one
// image: no copy for reading the file, none beside the image the engine plays,
// none for the search.
TEST(EngineAllocation, ALargeModuleIsHeldOnce) {
  namespace kit = fcreplay::kit;
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 3}};
  m.patterns = {{{kit::note("C-2"), 0}}};
  m.freqSeqs = {{0xE2, 0, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 0xE1}}};
  m.samples[0].data = kit::sawWave(64);
  std::vector<uint8_t> file = kit::build(m);
  // Filled to the limit with bytes the song never reads.
  file.resize(size_t(fcreplay::maxModuleBytes), 0x5A);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fcreplay_large_" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));

  const size_t image = file.size();
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "from a file" : "from memory");
    const size_t before = heldBytes.load();
    resetPeak();
    {
      fcreplay::Player player;
      ASSERT_TRUE(fromFile ? player.load(path.string().c_str())
                           : player.load(file.data(), file.size()));
      EXPECT_TRUE(player.duration(2, 60).ends);
      EXPECT_TRUE(player.durationFromStart(1, 60).ends);
      ASSERT_TRUE(player.seekStep(0));
      EXPECT_EQ(player.fileBytes().size(), file.size());
      const size_t peak = peakBytes.load() - before;
      EXPECT_GE(peak, image) << "the counter sees the image";
      EXPECT_LT(peak, image + image / 16) << "more than one image at once";
    }
    EXPECT_LE(heldBytes.load(), before) << "everything freed";
  }
  std::filesystem::remove(path);
}

} // namespace
