// Opening files by name: POSIX open without blocking, or the wide-character
// calls of the Windows C runtime.
#include "support/fileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fcreplay {

#ifdef _WIN32

std::wstring widePath(const char *utf8, std::string &why) {
  if (utf8 == nullptr || *utf8 == '\0') {
    why = "empty file name";
    return {};
  }
  // With a null buffer and length -1, the call returns the size needed including the terminating
  // null. MB_ERR_INVALID_CHARS makes malformed input return 0 instead of being substituted.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) {
    why = "the file name is not valid UTF-8";
    return {};
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), length);
  // Drops the terminating null that the measured length counted.
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

std::string utf8Text(const wchar_t *wide) {
  if (wide == nullptr || *wide == L'\0')
    return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // A failed conversion yields an empty string, the same as empty input.
  if (length <= 0)
    return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<size_t>(length) - 1);
  return text;
}

int openRegularFile(const char *path, uint64_t &size, std::string &why) {
  const std::wstring name = widePath(path, why);
  // widePath has already put the reason in why.
  if (name.empty())
    return -1;
  struct _stat64 st {};
  if (_wstat64(name.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  // The type is checked by name before opening, so a directory or device is refused without
  // opening it.
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    why = (st.st_mode & _S_IFMT) == _S_IFDIR ? "is a directory" : "not a regular file";
    return -1;
  }
  // _O_BINARY keeps the C runtime from translating line endings in the module bytes.
  const int fd = _wopen(name.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  size = uint64_t(st.st_size);
  return fd;
}

std::FILE *openRegularStream(const char *path, std::string &why) {
  uint64_t size = 0;
  const int fd = openRegularFile(path, size, why);
  if (fd < 0)
    return nullptr;
  // On success the stream owns the descriptor; on failure it is closed here so it does not leak.
  std::FILE *file = _fdopen(fd, "rb");
  if (file == nullptr) {
    why = std::strerror(errno);
    _close(fd);
  }
  return file;
}

#else

int openRegularFile(const char *path, uint64_t &size, std::string &why) {
  // Opened without blocking and checked before anything is read: a FIFO or a
  // device would otherwise hang the open or the size query, and a directory
  // has no bytes to play.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // Every failure after a successful open closes the descriptor before returning -1.
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    return -1;
  }
  size = uint64_t(st.st_size);
  return fd;
}

std::FILE *openRegularStream(const char *path, std::string &why) {
  uint64_t size = 0;
  const int fd = openRegularFile(path, size, why);
  if (fd < 0)
    return nullptr;
  // The size from openRegularFile is not used here; only the descriptor is wrapped.
  std::FILE *file = fdopen(fd, "rb");
  if (file == nullptr) {
    why = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

#endif

} // namespace fcreplay
