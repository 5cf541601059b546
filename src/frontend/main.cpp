// Placeholder entry point: loads a module and names its variant.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "module/module.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fputs("File error", stderr);
    return 1;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  image.resize(image.size() + 8, 0);
  if (!fcreplay::fcInit(image.data(), uint32_t(image.size()), 0)) {
    std::fprintf(stderr, "%s: not a Future Composer module\n", argv[1]);
    return 1;
  }
  std::printf("%s: %s module\n", argv[1], fcreplay::moduleInfo.isSmod ? "SMOD" : "FC14");
  return 0;
}
