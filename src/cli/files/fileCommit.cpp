// FileCommit on POSIX: an unnamed temporary file (O_TMPFILE) given its name
// with linkat, or where the file system has none a hidden named one (mkstemp)
// renamed or linked into place; link refuses to replace a file that appeared
// meanwhile.
#include "cli/files/fileCommit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "cli/common/safeText.h"
#include "cli/common/terminal.h"

namespace fcreplay::cli {

namespace {

std::string folderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mark in the names of the program's named temporary files:
// ".NAME.fcreplay-" and 6 (mkstemp) or 8 (a link's) letters and digits.
constexpr const char *temporaryMark = ".fcreplay-";
constexpr int64_t leftoverSeconds = 3600;

bool isOwnTemporary(const std::string &name) {
  const size_t mark = name.rfind(temporaryMark);
  if (name.empty() || name[0] != '.' || mark == std::string::npos || mark == 0)
    return false;
  const std::string tail = name.substr(mark + std::strlen(temporaryMark));
  if (tail.size() != 6 && tail.size() != 8)
    return false;
  for (char c : tail)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// Removes what killed runs left in `folder`: the program's own named
// temporary files, by their name, when they are regular files of this user
// that nobody has written to for an hour (a render in progress writes to its
// file all the time).
void removeLeftovers(const std::string &folder) {
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  const time_t now = ::time(nullptr);
  while (const dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isOwnTemporary(name))
      continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        int64_t(now) - int64_t(st.st_mtime) > leftoverSeconds)
      ::unlink(path.c_str());
  }
  ::closedir(dir);
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Whether a write to fd can wait for a reader: not to a regular file, nor to
// the null device, which takes every write at once (a render to /dev/null
// then goes out in whole blocks rather than in PIPE_BUF slices, each after a
// poll).
bool mayBlock(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode))
    return false;
  struct stat null {};
  return !(S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           null.st_rdev == st.st_rdev);
}

} // namespace

FileCommit::~FileCommit() { abandon(); }

std::string FileCommit::describe(int error) const {
  if (!ownFd_ && fd_ >= 0 && fd_ <= STDERR_FILENO)
    return std::string("cannot write to ") +
           (fd_ == STDERR_FILENO ? "standard error" : "standard output") + ": " +
           std::strerror(error);
  return "cannot write " + terminalText(name_) + ": " + std::strerror(error);
}

void FileCommit::openStandard(int fd) {
  abandon();
  name_.clear();
  error_ = 0;
  fd_ = fd;
  pollable_ = mayBlock(fd_);
}

std::string FileCommit::open(const std::string &path, const std::string &input, bool force) {
  if (path == "-") {
    openStandard(STDOUT_FILENO);
    return "";
  }
  OutputTarget target;
  if (std::string refusal = checkOutputTarget(path, input, force, target); !refusal.empty())
    return refusal;
  return openChecked(target, path, force);
}

std::string FileCommit::openChecked(const OutputTarget &target, const std::string &name,
                                    bool force) {
  abandon();
  name_ = name;
  path_ = target.path;
  force_ = force;
  error_ = 0;
  if (target.inPlace) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 && errno == ENXIO) // a FIFO without a reader yet
      fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  } else {
    removeLeftovers(folderOf(path_));
    fd_ = ::open(folderOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 & ~currentUmask());
    unnamed_ = fd_ >= 0;
    if (fd_ < 0) {
      // A file system without unnamed temporary files: a hidden named one.
      std::string pattern = folderOf(path_) + "/." + baseOf(path_) + temporaryMark + "XXXXXX";
      std::vector<char> temp(pattern.begin(), pattern.end());
      temp.push_back('\0');
      fd_ = mkstemp(temp.data());
      if (fd_ >= 0) {
        tempPath_ = temp.data();
        fchmod(fd_, 0666 & ~currentUmask());
      }
    }
  }
  if (fd_ < 0) {
    const int why = errno;
    abandon();
    return "cannot write " + terminalText(name) + ": " + std::strerror(why);
  }
  // A file replaced with -f keeps its permissions, and its owner where the
  // program may give it.
  struct stat old {};
  if (!target.inPlace && force && ::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
      (void)!::fchown(fd_, old.st_uid, old.st_gid);
    ::fchmod(fd_, old.st_mode & 07777);
  }
  ownFd_ = true;
  pollable_ = mayBlock(fd_);
  return "";
}

int64_t FileCommit::writeSome(const void *data, int64_t bytes) {
  const char *at = static_cast<const char *>(data);
  int64_t done = 0;
  while (done < bytes) {
    if (KeyInput::stopSignalled()) {
      error_ = EINTR;
      break;
    }
    size_t chunk = size_t(bytes - done);
    if (pollable_) {
      // Waits in short slices so that a stop request is seen however long the
      // reader takes; a write of at most PIPE_BUF bytes after POLLOUT does not
      // block on a pipe.
      pollfd out{fd_, POLLOUT, 0};
      int ready = ::poll(&out, 1, 100);
      if (ready == 0 || (ready < 0 && errno == EINTR))
        continue;
      chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    ssize_t n = ::write(fd_, at + done, chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0) {
      if (error_ == 0)
        error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

namespace {

// Gives a finished temporary file its name: without -f only where no file is
// (link refuses to replace one that appeared meanwhile), with -f in place of
// it. Returns 0 or an errno value; EEXIST means the name is taken.
int placeFile(int fd, bool unnamed, std::string &tempPath, const std::string &path, bool force) {
  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    auto linkTo = [&](const std::string &name) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
      if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
      return errno;
    };
    if (!force)
      return linkTo(path);
    // A named link beside the target first, then renamed over it.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && tempPath.empty(); ++attempt) {
      char suffix[12];
      std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
      std::string temp = folderOf(path) + "/." + baseOf(path) + temporaryMark + suffix;
      int error = linkTo(temp);
      if (error == EEXIST)
        continue;
      if (error != 0)
        return error;
      tempPath = temp;
    }
    if (tempPath.empty())
      return EEXIST;
  }
  if (force) {
    if (std::rename(tempPath.c_str(), path.c_str()) != 0)
      return errno;
  } else if (::link(tempPath.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST)
      return EEXIST;
    if (std::rename(tempPath.c_str(), path.c_str()) != 0)
      return errno;
  } else {
    ::unlink(tempPath.c_str());
  }
  tempPath.clear();
  return 0;
}

} // namespace

std::string FileCommit::finish() {
  if (fd_ < 0)
    return describe(EBADF);
  if (!ownFd_) { // standard output or error
    fd_ = -1;
    return "";
  }
  const bool newFile = unnamed_ || !tempPath_.empty();
  if (newFile && fsync(fd_) != 0 && errno != EINVAL) {
    const std::string why = describe(errno);
    abandon();
    return why;
  }
  if (newFile) {
    if (const int error = placeFile(fd_, unnamed_, tempPath_, path_, force_); error != 0) {
      const std::string why = error == EEXIST && !force_
                                  ? terminalText(name_) + " exists; use -f to overwrite it"
                                  : describe(error);
      abandon();
      return why;
    }
  }
  const int fd = fd_;
  const std::string closeError = ::close(fd) != 0 && !newFile ? describe(errno) : "";
  fd_ = -1;
  ownFd_ = false;
  unnamed_ = false;
  return closeError;
}

void FileCommit::abandon() {
  if (fd_ >= 0 && ownFd_)
    ::close(fd_);
  fd_ = -1;
  ownFd_ = false;
  unnamed_ = false;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

} // namespace fcreplay::cli
