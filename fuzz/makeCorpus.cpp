// Writes the seed corpus for the module fuzzer: small modules of both
// variants made with the module builder, covering every command byte.
//   fuzz_make_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "corpusModules.h"

using namespace fcreplay::kit;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const auto modules = fcreplay::fuzz::corpusModules();
  for (const auto &[name, desc] : modules) {
    std::vector<uint8_t> image = build(desc);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
