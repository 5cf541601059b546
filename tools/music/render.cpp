// Renders a module to a WAV file with the engine and mixer, without a sound
// device: render MODULE OUT.wav SECONDS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace {

void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
  put16(out, uint16_t(v));
  put16(out, uint16_t(v >> 16));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODULE OUT.wav SECONDS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  fcreplay::Player player;
  if (fcreplay::Result r = player.load(file.data(), file.size()); !r) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], r.message.c_str());
    return 1;
  }
  const uint32_t frames = uint32_t(std::atof(argv[3]) * 44100);
  std::vector<int16_t> samples(size_t(frames) * 2);
  const size_t chunk = 1024; // frames per render call, like a sound device would ask
  for (size_t at = 0; at < frames; at += chunk)
    player.render(samples.data() + 2 * at, std::min<size_t>(chunk, frames - at));
  std::vector<uint8_t> pcm;
  pcm.reserve(samples.size() * 2);
  for (int16_t v : samples) {
    pcm.push_back(uint8_t(uint16_t(v)));
    pcm.push_back(uint8_t(uint16_t(v) >> 8));
  }
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  put32(wav, uint32_t(36 + pcm.size()));
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '})
    wav.push_back(uint8_t(c));
  put32(wav, 16);
  put16(wav, 1);         // PCM
  put16(wav, 2);         // channels
  put32(wav, 44100);     // frames per second
  put32(wav, 44100 * 4); // bytes per second
  put16(wav, 4);         // bytes per frame
  put16(wav, 16);        // bits per sample
  for (char c : {'d', 'a', 't', 'a'})
    wav.push_back(uint8_t(c));
  put32(wav, uint32_t(pcm.size()));
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char *>(wav.data()), std::streamsize(wav.size()));
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
