// Renders a Future Composer module to a 16-bit stereo WAV file through the
// fcreplay library's C++ API:
//
//   embed [-r RATE] MODULE OUT.wav [SECONDS]
//
// Without SECONDS it renders one pass of the song (or 3 minutes of a song
// that does not come to an end). RATE is the output rate, 8000 to 192000
// frames per second (44100 by default, the rate of the replay model's exact
// sound; 48000 suits video and most sound servers).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcreplay/fcreplay.hpp>

namespace {

void put16(std::ofstream &out, uint16_t value) {
  char bytes[2] = {char(value & 0xFF), char(value >> 8)};
  out.write(bytes, 2);
}

void put32(std::ofstream &out, uint32_t value) {
  put16(out, uint16_t(value & 0xFFFF));
  put16(out, uint16_t(value >> 16));
}

void writeWavHeader(std::ofstream &out, uint32_t frames, uint32_t rate) {
  uint32_t dataBytes = frames * 4;
  out.write("RIFF", 4);
  put32(out, 36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1); // PCM
  put16(out, 2); // stereo
  put32(out, rate);
  put32(out, rate * 4);
  put16(out, 4);
  put16(out, 16);
  out.write("data", 4);
  put32(out, dataBytes);
}

} // namespace

int main(int argc, char **argv) {
  const char *program = argv[0];
  fcreplay::Player player;
  if (argc > 2 && std::string(argv[1]) == "-r") {
    // The rate is the player's: set before or after the load, it counts
    // every frame from here on (durations, seeks, render).
    if (fcreplay::Result result =
            player.setSampleRate(uint32_t(std::strtoul(argv[2], nullptr, 10)));
        !result) {
      std::fprintf(stderr, "%s: %s\n", program, result.message.c_str());
      return 2;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [-r RATE] MODULE OUT.wav [SECONDS]\n", program);
    return 2;
  }
  if (fcreplay::Result result = player.load(argv[1]); !result) {
    std::fprintf(stderr, "%s: %s: %s\n", program, argv[1], result.message.c_str());
    return 1;
  }
  const uint32_t rate = player.sampleRate();

  uint64_t frames = 0;
  if (argc > 3) {
    double seconds = std::strtod(argv[3], nullptr);
    if (!(seconds > 0 && seconds <= 3600)) {
      std::fprintf(stderr, "%s: SECONDS must be above 0 and at most 3600\n", program);
      return 2;
    }
    frames = uint64_t(seconds * rate);
  } else {
    fcreplay::SongLength length = player.duration(1);
    frames = length.ends ? length.frames : uint64_t(180) * rate; // frames of the player's rate
    player.setRepeatCount(0); // one pass, then render() returns 0
  }

  fcreplay::ModuleDetails details = player.details();
  std::printf("%s: %s, %u track steps, rendering %.3f s at %u Hz\n", argv[1],
              details.variant == fcreplay::Variant::fc14 ? "FC14" : "SMOD", details.trackSteps,
              double(frames) / rate, rate);

  std::ofstream out(argv[2], std::ios::binary);
  if (!out) {
    std::fprintf(stderr, "%s: cannot create %s\n", program, argv[2]);
    return 1;
  }
  writeWavHeader(out, uint32_t(frames), rate);
  std::vector<int16_t> block(2 * 4096);
  for (uint64_t done = 0; done < frames;) {
    size_t want = size_t(std::min<uint64_t>(4096, frames - done));
    size_t got = player.render(block.data(), want);
    if (got < want) // the end of the song: silence for the rest
      std::fill(block.begin() + std::ptrdiff_t(2 * got), block.end(), int16_t(0));
    for (size_t i = 0; i < 2 * want; ++i)
      put16(out, uint16_t(block[i]));
    done += want;
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, argv[2]);
    return 1;
  }
  fcreplay::Position position = player.position();
  std::printf("wrote %s: %llu frames, %u passes of the song\n", argv[2],
              (unsigned long long)position.frames, position.passes);
  return 0;
}
