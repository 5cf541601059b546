// FileCommit on POSIX: mkstemp beside the target, then rename (with -f) or
// link, which refuses a file that appeared meanwhile.
#include "cli/fileCommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/outputTarget.h"
#include "cli/safeText.h"

namespace fcreplay::cli {

FileCommit::~FileCommit() { abandon(); }

// A standard stream has an empty name (openStandardError) or "-" (open), so the descriptor picks
// the wording; any other name is shown as the user gave it.
std::string FileCommit::describe(int error) const {
  if (name_.empty() || name_ == "-")
    return std::string("cannot write to ") + (fd_ == 2 ? "standard error" : "standard output") +
           ": " + std::strerror(error);
  return "cannot write " + terminalText(name_) + ": " + std::strerror(error);
}

void FileCommit::openStandardError() {
  abandon();
  name_.clear();
  fd_ = STDERR_FILENO;
}

// Every open first abandons what an earlier one left, so one FileCommit can be reused; on "-"
// ownFd_ stays false, so finish and abandon never close standard output.
std::string FileCommit::open(const std::string &path, const std::string &input, bool force) {
  abandon();
  name_ = path;
  force_ = force;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return "";
  }
  OutputTarget target;
  if (std::string refusal = checkOutputTarget(path, input, force, target); !refusal.empty())
    return refusal;
  path_ = target.path;
  if (target.inPlace) { // a device, FIFO or socket
    // A device, FIFO or socket is written through its own name, with no temporary file, so
    // tempPath_ stays empty.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0)
      return describe(errno);
    ownFd_ = true;
    return "";
  }
  // The temporary file sits in the target's folder so the later rename or link stays on one file
  // system: "out/song.wav" gives "out/.song.wav.XXXXXX", and "song.wav" gives
  // "./.song.wav.XXXXXX".
  const size_t slash = path_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  const std::string pattern = folder + "/." + base + ".XXXXXX";
  // mkstemp rewrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  fd_ = mkstemp(temp.data());
  if (fd_ < 0)
    return describe(errno);
  ownFd_ = true;
  tempPath_ = temp.data();
  // mkstemp makes the file private; it gets the mode a new file would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  return "";
}

std::string FileCommit::write(const void *data, size_t size) {
  if (fd_ < 0)
    return describe(EBADF);
  const auto *at = static_cast<const char *>(data);
  while (size > 0) {
    // A short write advances and loops; EINTR retries, and a zero count is reported as ENOSPC.
    const ssize_t n = ::write(fd_, at, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return describe(n == 0 ? ENOSPC : errno);
    at += n;
    size -= size_t(n);
  }
  return "";
}

std::string FileCommit::finish() {
  if (fd_ < 0)
    return describe(EBADF);
  if (!ownFd_) {
    fd_ = -1;
    return "";
  }
  // Only a temporary file is synced, so its bytes are on disk before it takes the real name.
  if (!tempPath_.empty() && fsync(fd_) != 0) {
    const std::string why = describe(errno);
    abandon();
    return why;
  }
  // fd_ is cleared before closing, so abandon after a failed close does not close it again but
  // still deletes the temporary file.
  const int fd = fd_;
  fd_ = -1;
  ownFd_ = false;
  if (::close(fd) != 0) {
    const std::string why = describe(errno);
    abandon();
    return why;
  }
  if (tempPath_.empty())
    return "";
  // With -f, rename replaces any file at the target; without it, link fails with EEXIST if a file
  // appeared there since open.
  if (force_ ? std::rename(tempPath_.c_str(), path_.c_str()) != 0
             : ::link(tempPath_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    abandon();
    if (error == EEXIST)
      return terminalText(name_) + " exists; use -f to overwrite it";
    return describe(error);
  }
  // After link, the temporary name is a second name for the same file and is removed; after rename
  // it no longer exists.
  if (!force_)
    ::unlink(tempPath_.c_str());
  // Clearing the path keeps the destructor's abandon from deleting the file now in place.
  tempPath_.clear();
  return "";
}

void FileCommit::abandon() {
  if (fd_ >= 0 && ownFd_)
    ::close(fd_);
  fd_ = -1;
  ownFd_ = false;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

} // namespace fcreplay::cli
