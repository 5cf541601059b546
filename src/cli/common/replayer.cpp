// The program's entry for loading a module: reads a module file into the
// module image and starts the program's player on it.
#include "cli/common/replayer.h"
#include "cli/common/session.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fileOpen.h"

namespace fcreplay::cli {

uint8_t *moduleImage = nullptr;
std::string loadMessage;
uint32_t moduleSize = 0;
int loadStatus = 0;

namespace {

// Buffers that readModuleFile allocated; the newest is the image in play.
struct FreeBuffer {
  void operator()(uint8_t *buffer) const { std::free(buffer); }
};
std::vector<std::unique_ptr<uint8_t, FreeBuffer>> fileBuffers;

// Why the last readModuleFile failed, for the program's message.
std::string lastFileError;

} // namespace

Player &player() {
  static Player programPlayer;
  return programPlayer;
}

int readModuleFile(const char *path, uint32_t *size) {
  lastFileError.clear();
  auto failOpen = [](const std::string &why) {
    lastFileError = why;
    sayError("fcreplay: File error");
    return -1;
  };
  // Regular files only: a FIFO or a device is refused without blocking.
  std::string why;
  uint64_t fileSize = 0;
  const int fd = openRegularFile(path, fileSize, why);
  if (fd < 0)
    return failOpen(why);
  // Refused before anything is read: no module comes near the limit.
  if (fileSize > maxModuleBytes) {
    ::close(fd);
    return failOpen("larger than " + std::to_string(maxModuleBytes >> 20) +
                    " MiB (no module is that large)");
  }
#ifdef _WIN32
  std::FILE *file = _fdopen(fd, "rb");
#else
  std::FILE *file = fdopen(fd, "rb");
#endif
  if (file == nullptr) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return failOpen(reason);
  }
  auto fail = [&](int status, const std::string &reason) {
    std::fclose(file);
    lastFileError = reason;
    if (status == -1)
      sayError("fcreplay: File error");
    return status;
  };
  if (std::fseek(file, 0, SEEK_END) != 0)
    return fail(-1, std::strerror(errno));
  long length = std::ftell(file);
  if (length < 0)
    return fail(-1, std::strerror(errno));
  if (static_cast<unsigned long>(length) > UINT32_MAX - spareBytes)
    return fail(-2, "larger than 4 GiB");
  std::rewind(file);
  size_t bytes = static_cast<size_t>(length);
  // The spare bytes behind the file's bytes take the silent sequence.
  auto *buffer = static_cast<uint8_t *>(std::calloc(bytes + spareBytes, 1));
  if (buffer == nullptr)
    return fail(-2, "not enough memory");
  if (std::fread(buffer, 1, bytes, file) != bytes || std::ferror(file)) {
    const std::string reason = std::ferror(file) ? std::strerror(errno) : "short read";
    std::free(buffer);
    return fail(-1, reason);
  }
  std::fclose(file);
  fileBuffers.emplace_back(buffer);
  moduleImage = buffer;
  *size = static_cast<uint32_t>(bytes + spareBytes);
  return 0;
}

const char *fileErrorText() { return lastFileError.c_str(); }

int replayerOpen(bool fromMemory, uint8_t *data, uint32_t size, const char *path) {
  if (!fromMemory) {
    loadStatus = readModuleFile(path, &moduleSize);
    if (loadStatus != 0)
      return loadStatus;
  } else {
    if (data == nullptr && size != 0)
      return -1;
    moduleImage = data;
    moduleSize = size;
  }
  // An image that cannot be had (the allocation failed) is never handed on.
  if (moduleImage == nullptr && moduleSize != 0)
    return -2;
  // The image's last 8 bytes are spare: the player adds its own.
  if (moduleSize < spareBytes)
    return -1;
  const Result result = player().load(moduleImage, moduleSize - spareBytes);
  if (!result) {
    loadMessage = result.message;
    // The file's buffer goes again; the image in play stays.
    if (!fromMemory && !fileBuffers.empty()) {
      fileBuffers.pop_back();
      moduleImage = fileBuffers.empty() ? nullptr : fileBuffers.back().get();
    }
    return result.status == Status::noMemory ? -2 : result.status == Status::noTrackStep ? -3 : -1;
  }
  // Only the newest file buffer is still wanted.
  while (fileBuffers.size() > (fromMemory ? 0u : 1u))
    fileBuffers.erase(fileBuffers.begin());
  return fromMemory ? 0 : loadStatus;
}

} // namespace fcreplay::cli
