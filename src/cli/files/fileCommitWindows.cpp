// FileCommit on Windows: a temporary file created exclusively beside the
// target, then MoveFileExW, which without -f refuses a file that appeared
// meanwhile. Names are UTF-8, opened through their UTF-16 form.
#include "cli/files/fileCommit.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/common/safeText.h"
#include "cli/files/outputTarget.h"
#include "support/fileOpen.h"

namespace fcreplay::cli {

FileCommit::~FileCommit() { abandon(); }

// The standard streams are the unowned descriptors 0 to 2 set by openStandard; an owned file is
// named as the user gave it.
std::string FileCommit::describe(int error) const {
  if (!ownFd_ && fd_ >= 0 && fd_ <= 2)
    return std::string("cannot write to ") + (fd_ == 2 ? "standard error" : "standard output") +
           ": " + std::strerror(error);
  return "cannot write " + terminalText(name_) + ": " + std::strerror(error);
}

void FileCommit::openStandard(int fd) {
  abandon();
  name_.clear();
  error_ = 0;
  fd_ = fd;
  _setmode(fd_, _O_BINARY); // the bytes as they are, no CR before LF
}

std::string FileCommit::open(const std::string &path, const std::string &input, bool force) {
  if (path == "-") {
    openStandard(1);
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
  force_ = force;
  error_ = 0;
  path_ = target.path;
  std::string why;
  // An empty result counts as failure, with the reason left in `why`; _wopen needs the UTF-16
  // form.
  const std::wstring wide = widePath(path_.c_str(), why);
  if (wide.empty())
    return "cannot write " + terminalText(name_) + ": " + why;
  if (target.inPlace) { // a device (NUL, CON)
    fd_ = _wopen(wide.c_str(), _O_WRONLY | _O_BINARY);
    if (fd_ < 0)
      return describe(errno);
    ownFd_ = true;
    return "";
  }
  // Both slash kinds separate folders, and the folder keeps its trailing separator, so `joint`
  // adds one only for a bare name: "out\song.wav" gives "out\.song.wav.PID.TICK.tmp", and
  // "song.wav" gives ".\.song.wav.PID.TICK.tmp".
  const size_t slash = path_.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const std::string joint = slash == std::string::npos ? "\\" : "";
  // Up to 100 names are tried, varied by process id and tick count plus the attempt; _O_EXCL makes
  // creation fail with EEXIST rather than reuse a file, and only that error moves on to the next
  // name.
  for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    const std::string temp = folder + joint + "." + base + "." +
                             std::to_string(GetCurrentProcessId()) + "." +
                             std::to_string(GetTickCount() + attempt) + ".tmp";
    const std::wstring wideTemp = widePath(temp.c_str(), why);
    if (wideTemp.empty())
      return "cannot write " + terminalText(name_) + ": " + why;
    fd_ =
        _wopen(wideTemp.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    if (fd_ >= 0)
      tempPath_ = temp;
    else if (errno != EEXIST)
      return describe(errno);
  }
  // All 100 names were taken.
  if (fd_ < 0)
    return "cannot write " + terminalText(name_) + ": cannot create a temporary file beside it";
  ownFd_ = true;
  return "";
}

int64_t FileCommit::writeSome(const void *data, int64_t bytes) {
  const char *at = static_cast<const char *>(data);
  int64_t done = 0;
  while (done < bytes) {
    const int64_t left = bytes - done;
    // _write takes an unsigned count and returns an int, so writes go in slices of at most 2^30
    // bytes; 3 GiB goes as three full slices.
    const unsigned chunk = left > (1 << 30) ? (1u << 30) : unsigned(left);
    const int n = _write(fd_, at + done, chunk);
    // Only the first failure's errno is kept in error_, a zero count stands for ENOSPC, and the
    // bytes written so far are returned.
    if (n <= 0) {
      if (error_ == 0)
        error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

std::string FileCommit::finish() {
  if (fd_ < 0)
    return describe(EBADF);
  if (!ownFd_) {
    fd_ = -1;
    return "";
  }
  // _commit puts the temporary file on disk before the move; a device written in place has no
  // temporary path and skips it.
  if (!tempPath_.empty() && _commit(fd_) != 0) {
    const std::string why = describe(errno);
    abandon();
    return why;
  }
  // fd_ is cleared before closing, so abandon after a failed close does not close it twice but
  // still deletes the temporary file.
  const int fd = fd_;
  fd_ = -1;
  ownFd_ = false;
  if (_close(fd) != 0) {
    const std::string why = describe(errno);
    abandon();
    return why;
  }
  if (tempPath_.empty())
    return "";
  std::string why;
  const std::wstring from = widePath(tempPath_.c_str(), why);
  const std::wstring to = widePath(path_.c_str(), why);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target, which is reported with
  // the -f hint; MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (force_ ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
    const DWORD error = GetLastError();
    abandon();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return terminalText(name_) + " exists; use -f to overwrite it";
    return "cannot write " + terminalText(name_) +
           ": cannot move the finished file into place (error " + std::to_string(error) + ")";
  }
  // Clearing the path keeps the destructor's abandon from deleting the file now in place.
  tempPath_.clear();
  return "";
}

void FileCommit::abandon() {
  if (fd_ >= 0 && ownFd_)
    _close(fd_);
  fd_ = -1;
  ownFd_ = false;
  if (!tempPath_.empty()) {
    std::string why;
    const std::wstring name = widePath(tempPath_.c_str(), why);
    if (!name.empty())
      _wunlink(name.c_str());
    tempPath_.clear();
  }
}

} // namespace fcreplay::cli
