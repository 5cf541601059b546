// Opening files by name: POSIX open without blocking, or the wide-character
// calls of the Windows C runtime.
#include "support/fileOpen.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fcreplay {

#ifdef _WIN32

std::wstring widePath(const char *utf8, std::string &why) {
  if (utf8 == nullptr || *utf8 == '\0') {
    why = "empty file name";
    return {};
  }
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) {
    why = "the file name is not valid UTF-8";
    return {};
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

std::string utf8Text(const wchar_t *wide) {
  if (wide == nullptr || *wide == L'\0')
    return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<size_t>(length) - 1);
  return text;
}

std::FILE *openRegularFile(const char *path, std::string &why) {
  const std::wstring name = widePath(path, why);
  if (name.empty())
    return nullptr;
  struct _stat64 st {};
  if (_wstat64(name.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    why = (st.st_mode & _S_IFMT) == _S_IFDIR ? "is a directory" : "not a regular file";
    return nullptr;
  }
  std::FILE *file = _wfopen(name.c_str(), L"rb");
  if (file == nullptr)
    why = std::strerror(errno);
  return file;
}

#else

std::FILE *openRegularFile(const char *path, std::string &why) {
  // Opened without blocking and checked before anything is read: a FIFO or a
  // device would otherwise hang the open or the size query, and a directory
  // has no bytes to play.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    return nullptr;
  }
  std::FILE *file = fdopen(fd, "rb");
  if (file == nullptr) {
    why = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

#endif

} // namespace fcreplay
