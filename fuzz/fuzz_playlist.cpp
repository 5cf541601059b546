// libFuzzer entry for playlist files: the input is written as an .m3u or a
// .pls list (the first byte chooses) and expanded as the module list expands
// it. Whatever the text, the expansion ends, names every entry relative to
// the list's folder and follows no list inside a list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/common/playlistFile.h"

using namespace fcreplay::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 65536)
    return 0;
  static const std::string folder = [] {
    char name[] = "/tmp/fcreplay-fuzz-playlist-XXXXXX";
    const char *made = mkdtemp(name);
    return made != nullptr ? std::string(made) + "/" : std::string("./");
  }();
  const std::string list = folder + ((data[0] & 1) != 0 ? "list.pls" : "list.m3u");
  if (FILE *file = std::fopen(list.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
  } else {
    return 0;
  }
  bool failed = false;
  const std::vector<std::string> entries = expandPlaylists({list}, failed);
  for (const std::string &entry : entries) {
    if (entry.empty() || isPlaylistFile(entry))
      __builtin_trap();
    if (entry[0] != '/' && entry.compare(0, folder.size(), folder) != 0)
      __builtin_trap();
  }
  return 0;
}
