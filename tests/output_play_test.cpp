// A built module played through outputStart on the ALSA back end into a file
// (tests/alsa/asound.conf: a file PCM over the null PCM, no sound card),
// compared frame for frame with the same module rendered offline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kit/moduleBuilder.h"
#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "module/module.h"
#include "output/alsaBackend.h"
#include "output/output.h"

namespace fcreplay {
namespace {

// The stream's fill function in these tests: the test engine's mixer.
void engineFill(void *output, uint32_t byteCount) { fillCallback(E(), output, byteCount); }

// Four channels, two track steps, three waveforms, envelopes and vibrato:
// the sound changes from tick to tick, so a tick placed one frame off or a
// block lost or doubled shows in the comparison.
kit::ModuleDesc playModule() {
  using kit::note;
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}, 3},
             {{{{1, 0, 0}, {0, 12, 0}, {3, 0, 0}, {2, -12, 0}}}, 0}};
  m.patterns = {
      kit::Pattern{
          {note("C-2"), 0}, {}, {note("E-2"), 1}, {}, {note("G-2"), 0}, {}, {note("C-3"), 2}},
      kit::Pattern{{}, {note("A-1"), 1}, {}, {}, {note("F-1"), 2}, {}, {}, {note("D-2"), 0}},
      kit::Pattern{{note("G-1"), 2}, {}, {}, {note("B-1"), 0}, {}, {}, {note("D-2"), 1}},
      kit::Pattern{{}, {}, {note("C-1"), 0}, {}, {}, {}, {}, {}, {note("C-2"), 1}},
  };
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}, {0xE2, 11, 0xE1}, {0xE2, 12, 0xE1}};
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 60, 50, 40, 30, 0xE1}},
               {.speed = 2,
                .freqSeq = 1,
                .vibSpeed = 4,
                .vibDepth = 3,
                .vibDelay = 2,
                .data = {50, 45, 0xE1}},
               {.speed = 1, .freqSeq = 2, .data = {20, 30, 40, 50, 0xE1}}};
  m.waveforms = {kit::squareWave(32), kit::sawWave(32), kit::triangleWave(16)};
  return m;
}

// The device takes mmap access; the read/write path that sound servers'
// devices get is forced on it as well.
void streamAndCompare(alsaBackend::access access) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("fcreplay_output_play_" + std::to_string(getpid()) + ".raw");
  std::filesystem::remove(path);
  alsaBackend alsa("fcreplay_capture:FILE=\"" + path.string() + "\"",
                   std::string(FCREPLAY_SOURCE_DIR) + "/tests/alsa/asound.conf");
  alsa.setAccess(access);

  // The render loop's frame countdown survives mixerInit; both runs start it
  // from the same value so that their ticks fall on the same frames.
  std::vector<uint8_t> streamed = kit::withSpare(kit::build(playModule()));
  mixerInit(E());
  E().framesLeft = 0;
  ASSERT_TRUE(E().fcOpen(streamed.data(), uint32_t(streamed.size()), 0));

  // However the test ends, the stream stops before the image and the back
  // end go, and no engine is left behind that reads a freed image.
  struct cleanUp {
    ~cleanUp() {
      outputStop();
      outputSetBackend(nullptr);
      E().tickRoutine = nullptr;
      mixerInit(E());
    }
  } stopFirst;

  outputSetBackend(&alsa);
  ASSERT_EQ(outputStart(engineFill), 0) << outputLastError();
  // Until the first fill, a whole ring, has reached the file, however slowly
  // the machine runs the output thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto written = [&path] {
    std::error_code unread;
    const uintmax_t size = std::filesystem::file_size(path, unread);
    return unread ? uintmax_t(0) : size;
  };
  while (written() < ringBytes && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(outputStop(), 0);
  EXPECT_TRUE(outputLastError().empty()) << outputLastError();

  std::vector<uint8_t> captured;
  {
    std::ifstream in(path, std::ios::binary);
    captured.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(path);
  // The file holds whole frames from the start of the stream; how many
  // depends on the timing, but the first fill alone is a whole ring.
  ASSERT_GE(captured.size(), ringBytes);
  ASSERT_EQ(captured.size() % 4, 0u);

  std::vector<uint8_t> offline = kit::withSpare(kit::build(playModule()));
  mixerInit(E());
  E().framesLeft = 0;
  ASSERT_TRUE(E().fcOpen(offline.data(), uint32_t(offline.size()), 0));
  std::vector<uint8_t> rendered(captured.size());
  mixerRender(E(), rendered.data(), uint32_t(rendered.size()));

  size_t firstDifference = 0;
  while (firstDifference < captured.size() &&
         captured[firstDifference] == rendered[firstDifference])
    ++firstDifference;
  EXPECT_EQ(firstDifference, captured.size())
      << "first different frame: " << firstDifference / 4 << " of " << captured.size() / 4;
  // The module is not silent: the comparison saw real sound.
  EXPECT_NE(std::count(rendered.begin(), rendered.end(), uint8_t(0)),
            std::ptrdiff_t(rendered.size()));
}

TEST(OutputPlay, StreamedModuleEqualsOfflineRender) {
  {
    SCOPED_TRACE("mmap");
    streamAndCompare(alsaBackend::access::automatic);
  }
  {
    SCOPED_TRACE("read/write");
    streamAndCompare(alsaBackend::access::readWrite);
  }
}

} // namespace
} // namespace fcreplay
