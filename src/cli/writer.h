// Writes rendered frames to an audio file or as raw PCM to standard output.
// WAV is written by the program itself with a header that holds the final
// sizes from the first byte (RF64 beyond 4 GiB); FLAC and Ogg go through
// libsndfile. A new or replaced file is written as an unnamed temporary file
// in the target's folder and given its name when complete, so that neither a
// failed render nor a killed process leaves a file behind. A device, FIFO or
// socket is written in place.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/outputTarget.h"

namespace fcreplay::cli {

class AudioWriter {
public:
  AudioWriter() = default;
  ~AudioWriter(); // abandons an unfinished file
  AudioWriter(const AudioWriter &) = delete;
  AudioWriter &operator=(const AudioWriter &) = delete;

  // FLAC compression level (0-8) and Ogg Vorbis quality (0-10), -1 for the
  // library's defaults, and the title tag; before open().
  void setEncoding(int flacLevel, int oggQuality, const std::string &title);

  // Each returns "" on success or a one-line description of the failure.
  // `name` is the output name as the user gave it (for messages);
  // `totalFrames` the length of the whole render.
  std::string open(const OutputTarget &target, const std::string &name, FileFormat format,
                   bool force, uint64_t totalFrames);
  std::string write(const int16_t *frames, uint32_t frameCount);
  std::string finish();
  // Removes the temporary file, if any.
  void abandon();
  // The reader of a pipe has gone away.
  bool brokenPipe() const { return ioError == EPIPE; }

  // Called by the sound file callbacks.
  int64_t ioWrite(const void *data, int64_t bytes);
  int fd = -1;
  int ioError = 0; // errno of the first failed write

private:
  std::string describe(const std::string &what) const;
  std::string placeFile();
  std::string name_;
  std::string path_;      // where the file goes
  std::string tempPath_;  // a named temporary file, when the folder has no unnamed ones
  bool unnamed_ = false;  // fd is an unnamed temporary file (O_TMPFILE)
  bool pollable_ = false; // fd may block: a pipe, FIFO, socket or device
  FileFormat format_ = FileFormat::wav;
  bool force_ = false;
  void *sndfile_ = nullptr;
  bool open_ = false;
  int flacLevel_ = -1;
  int oggQuality_ = -1;
  std::string title_;
  std::vector<uint16_t> swapped_; // raw PCM byte-swapped on a big-endian host
};

} // namespace fcreplay::cli
