// Renders a Future Composer module to a 16-bit stereo WAV file through the
// fcreplay library:
//
//   embed MODULE OUT.wav [SECONDS]
//
// Without SECONDS it renders one pass of the song (or 3 minutes of a song
// that does not come to an end). The module is read into memory here and
// handed to the library's memory route, with the 8 spare bytes that route
// needs behind the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcreplay/fcreplay.h>

namespace {

void put16(std::ofstream &out, uint16_t value) {
  char bytes[2] = {char(value & 0xFF), char(value >> 8)};
  out.write(bytes, 2);
}

void put32(std::ofstream &out, uint32_t value) {
  put16(out, uint16_t(value & 0xFFFF));
  put16(out, uint16_t(value >> 16));
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODULE OUT.wav [SECONDS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  image.resize(image.size() + fcreplay::spareBytes); // room for the silent sequence
  if (fcreplay::loadFromMemory(image.data(), uint32_t(image.size())) != fcreplay::loadOk) {
    std::fprintf(stderr, "%s: %s is not a Future Composer module\n", argv[0], argv[1]);
    return 1;
  }

  uint64_t frames = 0;
  if (argc > 3) {
    frames = uint64_t(std::strtod(argv[3], nullptr) * fcreplay::sampleRate);
  } else {
    fcreplay::SongLength length = fcreplay::songLength(1);
    frames = length.ends ? length.frames : uint64_t(180) * fcreplay::sampleRate;
  }

  fcreplay::ModuleDetails details;
  fcreplay::moduleDetails(details);
  std::printf("%s: %s, %u track steps, rendering %.3f s\n", argv[1],
              details.variant == fcreplay::Variant::fc14 ? "FC14" : "SMOD", details.trackSteps,
              double(frames) / fcreplay::sampleRate);

  std::ofstream out(argv[2], std::ios::binary);
  uint32_t dataBytes = uint32_t(frames * 4);
  out.write("RIFF", 4);
  put32(out, 36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1); // PCM
  put16(out, 2);
  put32(out, fcreplay::sampleRate);
  put32(out, fcreplay::sampleRate * 4);
  put16(out, 4);
  put16(out, 16);
  out.write("data", 4);
  put32(out, dataBytes);

  std::vector<int16_t> block(2 * 4096);
  for (uint64_t done = 0; done < frames;) {
    uint32_t count = uint32_t(std::min<uint64_t>(4096, frames - done));
    fcreplay::render(block.data(), count);
    for (uint32_t i = 0; i < 2 * count; ++i)
      put16(out, uint16_t(block[i]));
    done += count;
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  fcreplay::Position position = fcreplay::position();
  std::printf("wrote %s: %llu frames, %u passes of the song\n", argv[2],
              (unsigned long long)position.frames, position.passes);
  return 0;
}
