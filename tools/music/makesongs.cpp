// Builds every demo song from its description and writes the modules:
//   makesongs DIR     writes DIR/<name>.fc and DIR/<name>.smod
#include <cstdio>
#include <fstream>
#include <string>

#include "songs.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const fcreplay::music::Song &song : fcreplay::music::allSongs()) {
    std::vector<uint8_t> image = fcreplay::kit::build(song.compose());
    std::string path = std::string(argv[1]) + "/" + song.file;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), image.size());
  }
  return 0;
}
