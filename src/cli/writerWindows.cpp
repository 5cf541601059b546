// File output of the Windows program: WAV (16-bit PCM, with the title tag) and
// raw PCM written by the program itself, no libsndfile. A regular file is
// written under a temporary name in the same folder and moved into place when
// complete, so that a failed render leaves no half-written file behind and an
// existing file is only replaced with -f. FLAC and Ogg Vorbis are written by
// the Linux program only.
#include "cli/writer.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/fileOpen.h"

namespace fcreplay::cli {

namespace {

// The RIFF chunk's size field must hold the header and the data bytes.
constexpr uint64_t largestData = 0xFFFFFFFFull - 0x10000;

// Writes little-endian fields and tags one byte at a time at a cursor.
struct HeaderWriter {
  std::vector<uint8_t> &out;
  size_t at = 0;
  void byte(uint8_t value) { out[at++] = value; }
  void u16(uint16_t value) {
    for (int i = 0; i < 2; ++i)
      byte(uint8_t(value >> (8 * i)));
  }
  void u32(uint32_t value) {
    for (int i = 0; i < 4; ++i)
      byte(uint8_t(value >> (8 * i)));
  }
  void tag(const char *text) {
    for (int i = 0; i < 4; ++i)
      byte(uint8_t(text[i]));
  }
};

// The header of 16-bit stereo PCM at 44100 Hz with `dataBytes` bytes of
// sound, laid out as the Linux program's files are: RIFF, fmt, then the
// title (when there is one) in a LIST INFO chunk as INAM, NUL-terminated and
// padded to an even length, then data.
std::vector<uint8_t> wavHeader(uint32_t dataBytes, const std::string &title) {
  const uint32_t nameBytes = title.empty() ? 0 : uint32_t(title.size() + 2) & ~1u;
  const uint32_t listBytes = title.empty() ? 0 : 8 + 4 + 8 + nameBytes;
  std::vector<uint8_t> out(12 + 24 + listBytes + 8, 0);
  HeaderWriter w{out};
  w.tag("RIFF");
  w.u32(4 + 24 + listBytes + 8 + dataBytes);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);
  w.u16(1);      // PCM
  w.u16(2);      // channels
  w.u32(44100);  // frames per second
  w.u32(176400); // bytes per second
  w.u16(4);      // bytes per frame
  w.u16(16);     // bits per sample
  if (!title.empty()) {
    w.tag("LIST");
    w.u32(4 + 8 + nameBytes);
    w.tag("INFO");
    w.tag("INAM");
    w.u32(nameBytes);
    for (char c : title)
      w.byte(uint8_t(c));
    w.at += nameBytes - title.size(); // NUL and padding, already 0
  }
  w.tag("data");
  w.u32(dataBytes);
  return out;
}

std::string errnoText(int error) { return std::strerror(error); }

size_t lastSeparator(const std::string &path) { return path.find_last_of("/\\"); }

std::string folderOf(const std::string &path) {
  const size_t slash = lastSeparator(path);
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

} // namespace

int64_t AudioWriter::ioWrite(const void *data, int64_t bytes) {
  const char *at = static_cast<const char *>(data);
  int64_t done = 0;
  while (done < bytes) {
    const int64_t left = bytes - done;
    const unsigned chunk = left > (1 << 30) ? (1u << 30) : unsigned(left);
    const int n = _write(fd, at + done, chunk);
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

void AudioWriter::setEncoding(int flacLevel, int oggQuality, const std::string &title) {
  flacLevel_ = flacLevel;
  oggQuality_ = oggQuality;
  title_ = title;
}

std::string AudioWriter::describe(const std::string &what) const {
  return "cannot write " + path_ + ": " + what;
}

std::string AudioWriter::open(const std::string &path, FileFormat format, bool force) {
  path_ = path;
  format_ = format;
  force_ = force;
  ioError = 0;
  dataBytes_ = 0;
  if (format == FileFormat::flac || format == FileFormat::ogg)
    return "cannot write " + path +
           ": FLAC and Ogg Vorbis files are written by the Linux "
           "program only; here use a name ending in .wav, or - for "
           "raw PCM";
  if (format == FileFormat::raw) {
    fd = 1;
    // Raw PCM is binary: no CR before LF.
    _setmode(fd, _O_BINARY);
    open_ = true;
    return "";
  }
  std::string why;
  const std::wstring name = widePath(path.c_str(), why);
  if (name.empty())
    return describe(why);
  struct _stat64 st {};
  const bool exists = _wstat64(name.c_str(), &st) == 0;
  const unsigned type = exists ? unsigned(st.st_mode & _S_IFMT) : 0;
  if (exists && type == _S_IFDIR)
    return describe("it is a folder");
  if (exists && type == _S_IFREG && !force)
    return path + " exists; use -f to overwrite it";
  if (exists && type != _S_IFREG) {
    // A device (NUL, CON) is written in place.
    fd = _wopen(name.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0)
      return describe(errnoText(errno));
  } else {
    const size_t slash = lastSeparator(path);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = folderOf(path);
    const std::string joint = folder.back() == '/' || folder.back() == '\\' ? "" : "\\";
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      const std::string temp = folder + joint + "." + base + "." +
                               std::to_string(GetCurrentProcessId()) + "." +
                               std::to_string(GetTickCount() + attempt) + ".tmp";
      const std::wstring wideTemp = widePath(temp.c_str(), why);
      if (wideTemp.empty())
        return describe(why);
      fd = _wopen(wideTemp.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL,
                  _S_IREAD | _S_IWRITE);
      if (fd >= 0)
        tempPath_ = temp;
      else if (errno != EEXIST)
        return describe(errnoText(errno));
    }
    if (fd < 0)
      return describe("cannot create a temporary file beside it");
  }
  const std::vector<uint8_t> header = wavHeader(0, title_);
  if (ioWrite(header.data(), int64_t(header.size())) != int64_t(header.size())) {
    const std::string reason = errnoText(ioError);
    abandon();
    return describe(reason);
  }
  open_ = true;
  return "";
}

std::string AudioWriter::write(const int16_t *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  const size_t bytesCount = size_t(frameCount) * 4;
  if (format_ != FileFormat::raw && dataBytes_ + bytesCount > largestData)
    return describe("a WAV file holds at most 4 GiB of sound; write raw PCM (-o -) for more");
  std::vector<uint8_t> bytes(bytesCount);
  for (size_t i = 0; i < size_t(frameCount) * 2; ++i) {
    auto sample = static_cast<uint16_t>(frames[i]);
    bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
  }
  if (ioWrite(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
    return format_ == FileFormat::raw ? "cannot write to standard output: " + errnoText(ioError)
                                      : describe(errnoText(ioError));
  dataBytes_ += bytesCount;
  return "";
}

std::string AudioWriter::finish() {
  if (!open_)
    return describe("not open");
  if (format_ == FileFormat::raw) {
    open_ = false;
    return "";
  }
  // The header with the final sizes; a device that cannot seek keeps the
  // first one.
  const std::vector<uint8_t> header = wavHeader(uint32_t(dataBytes_), title_);
  if (_lseeki64(fd, 0, SEEK_SET) == 0 &&
      ioWrite(header.data(), int64_t(header.size())) != int64_t(header.size())) {
    const std::string reason = errnoText(ioError);
    abandon();
    return describe(reason);
  }
  if (!tempPath_.empty() && _commit(fd) != 0) {
    const std::string reason = errnoText(errno);
    abandon();
    return describe(reason);
  }
  const int fdToClose = fd;
  fd = -1;
  open_ = false;
  if (_close(fdToClose) != 0) {
    const std::string reason = errnoText(errno);
    abandon();
    return describe(reason);
  }
  if (tempPath_.empty())
    return "";
  std::string why;
  const std::wstring from = widePath(tempPath_.c_str(), why);
  const std::wstring to = widePath(path_.c_str(), why);
  // Without -f the move refuses a file that appeared meanwhile.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (force_ ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
    const DWORD error = GetLastError();
    abandon();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return path_ + " exists; use -f to overwrite it";
    return describe("cannot move the finished file into place (error " + std::to_string(error) +
                    ")");
  }
  tempPath_.clear();
  return "";
}

void AudioWriter::abandon() {
  if (fd >= 0 && fd != 1)
    _close(fd);
  fd = -1;
  if (!tempPath_.empty()) {
    std::string why;
    const std::wstring name = widePath(tempPath_.c_str(), why);
    if (!name.empty())
      _wunlink(name.c_str());
    tempPath_.clear();
  }
  open_ = false;
}

} // namespace fcreplay::cli
