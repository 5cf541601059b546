// The public C++ header as a C++17 program sees it: every part of the API
// used once, linked against the shared library. Run as a test, it loads the
// demo song given, probes it, walks its bytes and renders a second of it.
#include <fcreplay/fcreplay.h>
#include <fcreplay/fcreplay.hpp>

#if __cplusplus >= 202002L
#error "this file checks the header as C++17"
#endif

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const fcreplay::ProbeResult probed = fcreplay::probe(file.data(), file.size(), file.size());
  if (!probed || probed.confidence != 100)
    return std::fprintf(stderr, "probe: %d\n", probed.confidence), 1;
  fcreplay::Player player;
  if (fcreplay::Result r = player.load(file.data(), file.size()); !r)
    return std::fprintf(stderr, "%s\n", r.message.c_str()), 1;
  // The view of the file's bytes is a range.
  size_t same = 0;
  const fcreplay::ByteView bytes = player.fileBytes();
  for (uint8_t b : bytes)
    same += b == file[same] ? 1 : 0;
  if (same != file.size() || bytes.size() != file.size())
    return std::fprintf(stderr, "fileBytes differ\n"), 1;
  std::vector<int16_t> pcm(2 * fcreplay::sampleRate);
  if (player.render(pcm.data(), fcreplay::sampleRate) != fcreplay::sampleRate)
    return 1;
  for (const char *const *e = fcreplay::extensions(); *e; ++e)
    std::printf("%s ", *e);
  std::printf("%s %s %u\n", fcreplay::versionString(),
              fcreplay::renderModelName(player.renderModel()), fcreplay::versionNumber());
  return fcreplay::versionNumber() == FCREPLAY_VERSION_NUMBER ? 0 : 1;
}
