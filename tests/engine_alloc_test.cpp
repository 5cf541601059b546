// The engine and the mixer allocate nothing while a module plays: a render of
// a whole song through the render loop makes no heap allocation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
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

    // The stems, 16-bit and float, from the memory set aside at the load.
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
