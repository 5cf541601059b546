// The engine and the mixer allocate nothing while a module plays: a render of
// a whole song through the render loop makes no heap allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace {
std::atomic<long> allocations{0};
}

// Counts every allocation of the test program through operator new. The
// replacement pair allocates with malloc and releases with free; g++ cannot
// see that they match once it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t size) {
  ++allocations;
  if (void *p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(EngineAllocation, PlayingASongAllocatesNothing) {
  // The counter sees allocations at all.
  const long start = allocations.load();
  delete new std::vector<int>(4);
  ASSERT_GE(allocations.load() - start, 2);

  for (const char *name : {"dawnpatrol.fc", "tidepool.smod"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::filesystem::path(FCREPLAY_SOURCE_DIR) / "examples" / "music" / name,
                     std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(file.empty());
    std::vector<int16_t> block(2 * 4096);
    fcreplay::Player player;
    ASSERT_TRUE(player.load(file.data(), file.size()));
    player.setStereo(60);
    const long before = allocations.load();
    // Two minutes: more than one pass of either song, so the track table
    // wraps too; positions are taken as a status line would.
    for (int i = 0; i < 2 * 60 * 44100 / 4096; ++i) {
      player.render(block.data(), i % 3 ? 4096 : 4095);
      (void)player.position();
      (void)player.channel(uint32_t(i % 4));
    }
    EXPECT_EQ(allocations.load() - before, 0);
  }
}

} // namespace
