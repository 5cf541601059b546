// File output of the Windows program: WAV (16-bit PCM, the header with the
// final sizes from the first byte, as on Linux) and raw PCM written by the
// program itself, no libsndfile. A regular file is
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

#include "cli/safeText.h"
#include "cli/wavHeader.h"
#include "support/fileOpen.h"

namespace fcreplay::cli {

namespace {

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
    // Writes in chunks of at most 1 GiB, because _write takes an unsigned count and returns an
    // int.
    const unsigned chunk = left > (1 << 30) ? (1u << 30) : unsigned(left);
    const int n = _write(fd, at + done, chunk);
    // A write of 0 bytes counts as ENOSPC; only the first error is kept.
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
  return "cannot write " + terminalText(name_) + ": " + what;
}

std::string AudioWriter::open(const OutputTarget &target, const std::string &name,
                              FileFormat format, bool force, uint64_t totalFrames) {
  name_ = name;
  path_ = target.path;
  format_ = format;
  force_ = force;
  ioError = 0;
  // FLAC and Ogg are refused before any file is created or any state is opened.
  if (format == FileFormat::flac || format == FileFormat::ogg)
    return "cannot write " + terminalText(name) +
           ": FLAC and Ogg Vorbis files are written by the Linux program only; here use a "
           "name ending in .wav, or - for raw PCM";
  if (format == FileFormat::raw) {
    // fd 1 is standard output, which abandon never closes.
    fd = 1;
    // Raw PCM is binary: no CR before LF.
    _setmode(fd, _O_BINARY);
    open_ = true;
    return "";
  }
  const std::string &path = path_;
  std::string why;
  const std::wstring wide = widePath(path.c_str(), why);
  // widePath signals failure with an empty result and puts the reason in `why`.
  if (wide.empty())
    return describe(why);
  if (target.inPlace) {
    // A device (NUL, CON) is written in place.
    fd = _wopen(wide.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0)
      return describe(errnoText(errno));
  } else {
    const size_t slash = lastSeparator(path);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = folderOf(path);
    // No separator is added when the folder already ends in one, as the root "\" does.
    const std::string joint = folder.back() == '/' || folder.back() == '\\' ? "" : "\\";
    // Candidate names join the process id with the tick count plus the attempt number, for example
    // "out\.a.wav.1234.98765.tmp". _O_EXCL refuses an existing name; EEXIST moves on to the next
    // attempt, while any other error ends the open.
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
  const std::vector<uint8_t> header = wavHeader(totalFrames);
  if (ioWrite(header.data(), int64_t(header.size())) != int64_t(header.size())) {
    const std::string reason = errnoText(ioError);
    abandon();
    return describe(reason);
  }
  // open_ is set only after the header is written, so a failed open leaves the writer closed.
  open_ = true;
  return "";
}

std::string AudioWriter::write(const int16_t *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  // Always builds little-endian bytes, low byte first, whatever the host's byte order, in a new
  // buffer on each call.
  const size_t bytesCount = size_t(frameCount) * 4;
  std::vector<uint8_t> bytes(bytesCount);
  for (size_t i = 0; i < size_t(frameCount) * 2; ++i) {
    auto sample = static_cast<uint16_t>(frames[i]);
    bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
  }
  if (ioWrite(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
    return format_ == FileFormat::raw ? "cannot write to standard output: " + errnoText(ioError)
                                      : describe(errnoText(ioError));
  return "";
}

std::string AudioWriter::finish() {
  if (!open_)
    return describe("not open");
  if (format_ == FileFormat::raw) {
    open_ = false;
    return "";
  }
  // Only a temporary file is flushed to disk with _commit; devices are not.
  if (!tempPath_.empty() && _commit(fd) != 0) {
    const std::string reason = errnoText(errno);
    abandon();
    return describe(reason);
  }
  // fd is reset before the close so that abandon does not close it again.
  const int fdToClose = fd;
  fd = -1;
  open_ = false;
  if (_close(fdToClose) != 0) {
    const std::string reason = errnoText(errno);
    abandon();
    return describe(reason);
  }
  // An in-place output needs no move.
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
    // The temporary file is already removed by abandon; only an "already exists" error becomes the
    // -f hint.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return terminalText(name_) + " exists; use -f to overwrite it";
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
