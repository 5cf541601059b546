// Audio file output. Every write error (a full disk, /dev/full) is seen with
// its cause, and a stop request ends a write that waits on a pipe.
#include "cli/writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "cli/safeText.h"
#include "cli/terminal.h"
#include "cli/wavHeader.h"

namespace fcreplay::cli {

namespace {

// Casts the user pointer that sf_open_virtual was given (`this`, in open) back to the writer, so
// each libsndfile callback reaches the fd and ioWrite of the writer that opened the file.
AudioWriter &self(void *user) { return *static_cast<AudioWriter *>(user); }

// The current size of the output, taken from fstat of fd; -1 when fstat fails.
sf_count_t ioLength(void *user) {
  struct stat st {};
  if (fstat(self(user).fd, &st) != 0)
    return -1;
  return st.st_size;
}
sf_count_t ioSeek(sf_count_t offset, int whence, void *user) {
  return lseek(self(user).fd, offset, whence);
}
// A failed read is reported to libsndfile as 0 bytes read, never as a negative count.
sf_count_t ioRead(void *data, sf_count_t bytes, void *user) {
  ssize_t got = ::read(self(user).fd, data, size_t(bytes));
  return got < 0 ? 0 : got;
}
// Routes libsndfile's writes through ioWrite, so FLAC and Ogg output shares the stop check, the
// pipe slicing and the first-error record in ioError.
sf_count_t ioWriteCb(const void *data, sf_count_t bytes, void *user) {
  return self(user).ioWrite(data, bytes);
}
sf_count_t ioTell(void *user) { return lseek(self(user).fd, 0, SEEK_CUR); }

// Anything but FLAC maps to Ogg Vorbis. open reaches this only for FLAC or Ogg, because raw and
// WAV return before it.
int formatCode(FileFormat format) {
  return format == FileFormat::flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                    : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
}

// The part before the last slash. For example, "out/a.wav" gives "out", "/a.wav" gives "/" and
// "a.wav" gives ".".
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

// The umask can only be read by setting it, so it is set to 0 and then put back at once.
mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The encoder's settings and the title tag, before the first frame.
void applyEncoding(SNDFILE *file, FileFormat format, int flacLevel, int oggQuality,
                   const std::string &title) {
  if (format == FileFormat::flac && flacLevel >= 0) {
    // Maps FLAC levels 0-8 onto libsndfile's 0-1 range; level 5 gives 0.625. A level of -1 skips
    // the call and keeps the library default.
    double level = flacLevel / 8.0;
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (format == FileFormat::ogg && oggQuality >= 0) {
    // libsndfile's compression level runs the other way: 0 is the best.
    double level = 1.0 - oggQuality / 10.0;
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (!title.empty())
    sf_set_string(file, SF_STR_TITLE, title.c_str());
}

} // namespace

// Loops until every byte is written, a stop is requested or a write fails. It returns the count
// written, so callers compare it with `bytes` to detect a failure and read ioError for its cause.
int64_t AudioWriter::ioWrite(const void *data, int64_t bytes) {
  const char *at = static_cast<const char *>(data);
  int64_t done = 0;
  while (done < bytes) {
    // A stop request records EINTR and leaves with a short count, which callers report as a failed
    // write.
    if (KeyInput::stopSignalled()) {
      ioError = EINTR;
      break;
    }
    size_t chunk = size_t(bytes - done);
    if (pollable_) {
      // Waits in short slices so that a stop request is seen however long the
      // reader takes; a write of at most PIPE_BUF bytes after POLLOUT does not
      // block on a pipe.
      pollfd out{fd, POLLOUT, 0};
      // Waits at most 100 ms at a time. A timeout or an interrupted poll goes back to the stop
      // check; a poll error of any other kind falls through to the write, which reports its own
      // error.
      int ready = ::poll(&out, 1, 100);
      if (ready == 0 || (ready < 0 && errno == EINTR))
        continue;
      // Only outputs that may block are cut to PIPE_BUF. A regular file gets the whole remainder
      // in one write call.
      chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    ssize_t n = ::write(fd, at + done, chunk);
    // In-place outputs are opened with O_NONBLOCK, so EAGAIN can occur; it is retried like EINTR.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    // A write that returns 0 bytes is recorded as ENOSPC. Only the first error is kept, so a later
    // failure cannot hide the cause.
    if (n <= 0) {
      if (ioError == 0)
        ioError = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

// Removes the temporary file if the output was never finished.
AudioWriter::~AudioWriter() { abandon(); }

// Only stores the values. open passes them to applyEncoding, so this must be called before open.
void AudioWriter::setEncoding(int flacLevel, int oggQuality, const std::string &title) {
  flacLevel_ = flacLevel;
  oggQuality_ = oggQuality;
  title_ = title;
}

std::string AudioWriter::describe(const std::string &what) const {
  return "cannot write " + terminalText(name_) + ": " + what;
}

// ioError is reset here so that an error from a previous output is not reported again.
std::string AudioWriter::open(const OutputTarget &target, const std::string &name,
                              FileFormat format, bool force, uint64_t totalFrames) {
  name_ = name;
  path_ = target.path;
  format_ = format;
  force_ = force;
  ioError = 0;
  if (format == FileFormat::raw) {
    // Raw PCM goes to standard output; abandon never closes STDOUT_FILENO.
    fd = STDOUT_FILENO;
  } else if (target.inPlace) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a reader. Without a reader that open
    // fails with ENXIO, and the O_RDWR retry opens it anyway on Linux.
    fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) // a FIFO without a reader yet
      fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return describe(std::strerror(errno));
  } else {
    // O_TMPFILE creates a file with no name in the target's folder. Its mode is 0666 less the
    // umask; a umask of 022 gives 0644.
    fd = ::open(folderOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 & ~currentUmask());
    unnamed_ = fd >= 0;
    if (fd < 0) {
      // A file system without unnamed temporary files: a hidden named one.
      std::string pattern = folderOf(path_) + "/." + baseOf(path_) + ".XXXXXX";
      std::vector<char> temp(pattern.begin(), pattern.end());
      temp.push_back('\0');
      // mkstemp replaces XXXXXX and creates the file with mode 0600; the fchmod below widens it to
      // what the umask allows.
      fd = mkstemp(temp.data());
      if (fd < 0)
        return describe(std::strerror(errno));
      // A non-empty tempPath_ makes abandon unlink this name and makes placeFile move it to the
      // final name.
      tempPath_ = temp.data();
      fchmod(fd, 0666 & ~currentUmask());
    }
  }
  struct stat st {};
  // Anything that is not a regular file is treated as able to block. A failed fstat leaves
  // pollable_ false.
  pollable_ = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
  // Probes seekability with an lseek to the current position, which fails on pipes, FIFOs and
  // sockets.
  const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
  if (format == FileFormat::raw) {
    open_ = true;
    return "";
  }
  if (format == FileFormat::wav) {
    open_ = true;
    const std::vector<uint8_t> header = wavHeader(totalFrames);
    // The header already carries the final sizes, so no seek back is needed and WAV works on
    // pipes. The cause is copied before abandon closes the fd and removes the temporary file.
    if (ioWrite(header.data(), int64_t(header.size())) != int64_t(header.size())) {
      std::string why = std::strerror(ioError);
      abandon();
      return describe(why);
    }
    return "";
  }
  // FLAC and Ogg to a non-seekable output are refused before libsndfile is involved; abandon still
  // removes any temporary file.
  if (!seekable) {
    abandon();
    return describe(std::string(format == FileFormat::flac ? "FLAC" : "Ogg") +
                    " needs an output that can seek (a file); write WAV or raw PCM (-o -) to a "
                    "pipe or device");
  }
  SF_INFO info{};
  // The format is fixed at 44100 Hz stereo, which matches the 4 bytes per frame that write
  // assumes.
  info.samplerate = 44100;
  info.channels = 2;
  info.format = formatCode(format);
  // One table serves every writer, since the per-writer state travels through the user pointer.
  static SF_VIRTUAL_IO io = {ioLength, ioSeek, ioRead, ioWriteCb, ioTell};
  SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (file == nullptr) {
    // An error recorded by a callback write is the real cause, so it wins over libsndfile's
    // generic message.
    std::string why = ioError != 0 ? std::strerror(ioError) : sf_strerror(nullptr);
    abandon();
    return describe(why);
  }
  sndfile_ = file;
  open_ = true;
  applyEncoding(file, format, flacLevel_, oggQuality_, title_);
  return "";
}

std::string AudioWriter::write(const int16_t *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  if (format_ == FileFormat::raw || format_ == FileFormat::wav) {
    // Raw PCM and WAV data are little-endian: on such a host the frames go
    // out as they are.
    const void *bytes = frames;
    // Byte count at 2 channels × 2 bytes per frame: 1000 frames give 4000 bytes.
    const auto size = int64_t(frameCount) * 4;
    // On a big-endian host each sample is byte-swapped into the reused swapped_ buffer; 0x1234
    // becomes 0x3412.
    if constexpr (std::endian::native != std::endian::little) {
      swapped_.resize(size_t(frameCount) * 2);
      for (size_t i = 0; i < swapped_.size(); ++i) {
        auto sample = static_cast<uint16_t>(frames[i]);
        swapped_[i] = static_cast<uint16_t>((sample >> 8) | (sample << 8));
      }
      bytes = swapped_.data();
    }
    // Raw output failures name standard output instead of the user's output name.
    if (ioWrite(bytes, size) != size)
      return format_ == FileFormat::raw
                 ? "cannot write to standard output: " + std::string(std::strerror(ioError))
                 : describe(std::strerror(ioError));
    return "";
  }
  auto *file = static_cast<SNDFILE *>(sndfile_);
  sf_count_t written = sf_writef_short(file, frames, frameCount);
  // A short count or any recorded ioError, for example from a stop request during a callback
  // write, counts as a failure.
  if (written != sf_count_t(frameCount) || ioError != 0)
    return describe(ioError != 0 ? std::strerror(ioError) : sf_strerror(file));
  return "";
}

// Gives the finished file its name: without -f only where no file is (link
// refuses to replace one that appeared meanwhile), with -f in place of it.
std::string AudioWriter::placeFile() {
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Gives the unnamed file its name through its /proc/self/fd entry. When that path is missing
    // (ENOENT), the fd itself is linked with AT_EMPTY_PATH. Returns 0 on success, otherwise the
    // errno of the last attempt.
    auto linkTo = [&](const std::string &name) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
      if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
      return errno;
    };
    if (!force_) {
      int error = linkTo(path_);
      if (error == EEXIST)
        return terminalText(name_) + " exists; use -f to overwrite it";
      return error == 0 ? "" : describe(std::strerror(error));
    }
    // A named link beside the target first, then renamed over it.
    std::random_device random;
    // Tries up to 100 random names of the form ".name." followed by eight hex digits. A name that
    // is taken is retried; any other error ends the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(random()));
      std::string temp = folderOf(path_) + "/." + baseOf(path_) + suffix;
      int error = linkTo(temp);
      if (error == EEXIST)
        continue;
      if (error != 0)
        return describe(std::strerror(error));
      tempPath_ = temp;
      break;
    }
    // All 100 names were taken.
    if (tempPath_.empty())
      return describe("no free temporary name");
  }
  if (tempPath_.empty())
    return "";
  // rename replaces an existing target in one step.
  if (force_) {
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0)
      return describe(std::strerror(errno));
  } else if (::link(tempPath_.c_str(), path_.c_str()) != 0) {
    if (errno == EEXIST)
      return terminalText(name_) + " exists; use -f to overwrite it";
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0)
      return describe(std::strerror(errno));
  } else {
    ::unlink(tempPath_.c_str());
  }
  // Cleared so that abandon and the destructor never unlink a name that has already been placed.
  tempPath_.clear();
  return "";
}

// The order matters: close libsndfile first so its final writes go through the callbacks, then
// fsync, then give the file its name, then close the fd.
std::string AudioWriter::finish() {
  if (!open_)
    return describe("not open");
  // Raw PCM leaves standard output open.
  if (format_ == FileFormat::raw) {
    open_ = false;
    return "";
  }
  if (sndfile_ != nullptr) {
    auto *file = static_cast<SNDFILE *>(sndfile_);
    // Cleared before sf_close so that abandon does not close the same handle a second time.
    sndfile_ = nullptr;
    int closed = sf_close(file);
    if (closed != 0 || ioError != 0) {
      std::string why = ioError != 0 ? std::strerror(ioError) : sf_error_number(closed);
      abandon();
      return describe(why);
    }
  }
  // Only output written under a temporary name is synced and named; in-place outputs skip both
  // steps.
  const bool newFile = unnamed_ || !tempPath_.empty();
  if (newFile && fsync(fd) != 0 && errno != EINVAL) {
    std::string why = std::strerror(errno);
    abandon();
    return describe(why);
  }
  if (std::string error = newFile ? placeFile() : ""; !error.empty()) {
    abandon();
    return error;
  }
  // fd is reset before close so that abandon and the destructor do not close it again.
  int fdToClose = fd;
  fd = -1;
  open_ = false;
  // A close error is reported only for in-place outputs; a new file has already been synced and
  // named by this point.
  if (::close(fdToClose) != 0 && !newFile)
    return describe(std::strerror(errno));
  return "";
}

// Can be called repeatedly: each step clears the state it releases.
void AudioWriter::abandon() {
  if (sndfile_ != nullptr) {
    sf_close(static_cast<SNDFILE *>(sndfile_));
    sndfile_ = nullptr;
  }
  if (fd >= 0 && fd != STDOUT_FILENO)
    ::close(fd);
  fd = -1;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  unnamed_ = false;
  open_ = false;
}

} // namespace fcreplay::cli
