// Audio file output through libsndfile's virtual I/O, so that every write
// error (a full disk, /dev/full) is seen with its cause.
#include "cli/writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fcreplay::cli {

namespace {

AudioWriter &self(void *user) { return *static_cast<AudioWriter *>(user); }

sf_count_t ioLength(void *user) {
  struct stat st {};
  if (fstat(self(user).fd, &st) != 0)
    return -1;
  return st.st_size;
}
sf_count_t ioSeek(sf_count_t offset, int whence, void *user) {
  return lseek(self(user).fd, offset, whence);
}
sf_count_t ioRead(void *data, sf_count_t bytes, void *user) {
  ssize_t got = ::read(self(user).fd, data, size_t(bytes));
  return got < 0 ? 0 : got;
}
sf_count_t ioWriteCb(const void *data, sf_count_t bytes, void *user) {
  return self(user).ioWrite(data, bytes);
}
sf_count_t ioTell(void *user) { return lseek(self(user).fd, 0, SEEK_CUR); }

int formatCode(FileFormat format) {
  switch (format) {
  case FileFormat::flac:
    return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  case FileFormat::ogg:
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  default:
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  }
}

std::string folderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int64_t AudioWriter::ioWrite(const void *data, int64_t bytes) {
  const char *at = static_cast<const char *>(data);
  int64_t done = 0;
  while (done < bytes) {
    ssize_t n = ::write(fd, at + done, size_t(bytes - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (ioError == 0)
        ioError = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

AudioWriter::~AudioWriter() { abandon(); }

std::string AudioWriter::describe(const std::string &what) const {
  std::string text = "cannot write " + path_ + ": " + what;
  return text;
}

std::string AudioWriter::open(const std::string &path, FileFormat format, bool force) {
  path_ = path;
  format_ = format;
  force_ = force;
  ioError = 0;
  if (format == FileFormat::raw) {
    fd = STDOUT_FILENO;
    open_ = true;
    return "";
  }
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    return describe("it is a folder");
  if (exists && S_ISREG(st.st_mode) && !force)
    return path + " exists; use -f to overwrite it";
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe is written in place.
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return describe(std::strerror(errno));
  } else {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string pattern = folderOf(path) + "/." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    fd = mkstemp(temp.data());
    if (fd < 0)
      return describe(std::strerror(errno));
    tempPath_ = temp.data();
    fchmod(
        fd, 0666 & ~[] {
          mode_t mask = umask(0);
          umask(mask);
          return mask;
        }());
  }
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = formatCode(format);
  static SF_VIRTUAL_IO io = {ioLength, ioSeek, ioRead, ioWriteCb, ioTell};
  SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (file == nullptr) {
    std::string why = ioError != 0 ? std::strerror(ioError) : sf_strerror(nullptr);
    abandon();
    return describe(why);
  }
  sndfile_ = file;
  open_ = true;
  return "";
}

std::string AudioWriter::write(const int16_t *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  if (format_ == FileFormat::raw) {
    std::vector<uint8_t> bytes(size_t(frameCount) * 4);
    for (size_t i = 0; i < size_t(frameCount) * 2; ++i) {
      auto sample = static_cast<uint16_t>(frames[i]);
      bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    if (ioWrite(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
      return "cannot write to standard output: " + std::string(std::strerror(ioError));
    return "";
  }
  auto *file = static_cast<SNDFILE *>(sndfile_);
  sf_count_t written = sf_writef_short(file, frames, frameCount);
  if (written != sf_count_t(frameCount) || ioError != 0)
    return describe(ioError != 0 ? std::strerror(ioError) : sf_strerror(file));
  return "";
}

std::string AudioWriter::finish() {
  if (!open_)
    return describe("not open");
  if (format_ == FileFormat::raw) {
    open_ = false;
    return "";
  }
  auto *file = static_cast<SNDFILE *>(sndfile_);
  sndfile_ = nullptr;
  int closed = sf_close(file);
  if (closed != 0 || ioError != 0) {
    std::string why = ioError != 0 ? std::strerror(ioError) : sf_error_number(closed);
    abandon();
    return describe(why);
  }
  if (!tempPath_.empty() && fsync(fd) != 0 && errno != EINVAL) {
    std::string why = std::strerror(errno);
    abandon();
    return describe(why);
  }
  int fdToClose = fd;
  fd = -1;
  open_ = false;
  if (::close(fdToClose) != 0) {
    std::string why = std::strerror(errno);
    abandon();
    return describe(why);
  }
  if (tempPath_.empty())
    return "";
  if (force_) {
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
      std::string why = std::strerror(errno);
      abandon();
      return describe(why);
    }
  } else {
    // link() refuses to replace a file that appeared meanwhile.
    if (::link(tempPath_.c_str(), path_.c_str()) != 0) {
      int error = errno;
      if (error == EEXIST) {
        abandon();
        return path_ + " exists; use -f to overwrite it";
      }
      if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        std::string why = std::strerror(errno);
        abandon();
        return describe(why);
      }
    } else {
      ::unlink(tempPath_.c_str());
    }
  }
  tempPath_.clear();
  return "";
}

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
  open_ = false;
}

} // namespace fcreplay::cli
