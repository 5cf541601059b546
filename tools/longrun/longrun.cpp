// Long-run check: renders many hours of song time offline from a looping
// module and reports the tick count, the time taken and the resident memory
// along the way.
//   fcreplay_longrun [HOURS] [MODULE]      default 24 hours, a built-in module
// Exits 1 if the tick count drifts from 50 per second of output or if the
// resident memory grows after the first hour.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

namespace {

using namespace fcreplay;

long residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::vector<uint8_t> builtInModule() {
  using namespace fcreplay::kit;
  namespace kit = fcreplay::kit;
  ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {0, 7, 0}, {0, 12, 0}, {0, -12, 0}}}, 3},
             {{{{0, 5, 0}, {0, 9, 0}, {0, 17, 0}, {0, -7, 0}}}, 0}};
  m.patterns = {{{note("C-2"), 0}, {}, {note("E-2"), 0}, {}, {note("G-2"), 0}, {0x49, 0}}};
  m.volSeqs = {{.speed = 1, .vibSpeed = 2, .vibDepth = 4, .data = {64, 0xEA, 0xFF, 20, 0xE1}}};
  m.freqSeqs = {{0xE2, 10, 0, 12, 7, 0xE0, 2}};
  m.waveforms = {sawWave(32)};
  return build(m);
}

} // namespace

int main(int argc, char **argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 24.0;
  std::vector<uint8_t> image;
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", argv[2]);
      return 1;
    }
    image.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    image = builtInModule();
  }
  Player player;
  if (Result r = player.load(image.data(), image.size()); !r) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }

  std::printf("rendering %.2f h of song time (RSS at start %ld KiB)\n", hours, residentKiB());
  std::fflush(stdout);

  // Requests of one ring's worth, as the sound output makes them.
  std::vector<int16_t> block(2 * 4096);
  const uint64_t totalSeconds = uint64_t(hours * 3600);
  const uint64_t framesPerSecond = 44100;
  const auto t0 = std::chrono::steady_clock::now();
  long rssAfterFirstHour = -1, rssMax = 0;
  uint64_t frames = 0;
  bool ok = true;
  for (uint64_t second = 1; second <= totalSeconds; ++second) {
    // 44100 frames: ten full blocks of 4096 and a rest of 3140.
    for (int i = 0; i < 10; ++i)
      player.render(block.data(), 4096);
    player.render(block.data(), 44100 - 10 * 4096);
    const uint64_t ticks = player.position().ticks;
    frames += framesPerSecond;
    // The first tick runs before the first frame, so after s seconds the
    // engine has ticked 50 s times and once more at the closing boundary.
    if (ticks != 50 * second + 1) {
      std::fprintf(stderr, "tick drift at %llu s: %llu ticks\n", (unsigned long long)second,
                   (unsigned long long)ticks);
      ok = false;
      break;
    }
    if (second % 3600 == 0) {
      const long rss = residentKiB();
      rssMax = std::max(rssMax, rss);
      if (second == 3600)
        rssAfterFirstHour = rss;
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%3llu h of song: %llu ticks, RSS %ld KiB, %.1f s elapsed\n",
                  (unsigned long long)(second / 3600), (unsigned long long)ticks, rss, elapsed);
      std::fflush(stdout);
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long rssEnd = residentKiB();
  std::printf("rendered %llu frames (%.2f h) in %.1f s (%.0fx real time); ticks %llu; RSS end %ld "
              "KiB, after 1 h %ld KiB, max %ld KiB\n",
              (unsigned long long)frames, double(frames) / framesPerSecond / 3600, elapsed,
              double(frames) / framesPerSecond / elapsed,
              (unsigned long long)player.position().ticks, rssEnd, rssAfterFirstHour,
              std::max(rssMax, rssEnd));
  // A little slack for the C library's own buffers; the engine allocates
  // nothing while it plays.
  if (rssAfterFirstHour >= 0 && rssEnd > rssAfterFirstHour + 256) {
    std::fprintf(stderr, "resident memory grew from %ld to %ld KiB\n", rssAfterFirstHour, rssEnd);
    ok = false;
  }
  return ok ? 0 : 1;
}
