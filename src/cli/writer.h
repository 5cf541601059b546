// Writes rendered frames to an audio file (libsndfile) or as raw PCM to
// standard output. A regular file is written under a temporary name in the
// same folder and renamed when complete, so that a failed render leaves no
// half-written file behind.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"

namespace fcreplay::cli {

class AudioWriter {
public:
  AudioWriter() = default;
  ~AudioWriter(); // abandons an unfinished file
  AudioWriter(const AudioWriter &) = delete;
  AudioWriter &operator=(const AudioWriter &) = delete;

  // Each returns "" on success or a one-line description of the failure.
  std::string open(const std::string &path, FileFormat format, bool force);
  std::string write(const int16_t *frames, uint32_t frameCount);
  std::string finish();
  // Removes the temporary file, if any.
  void abandon();

  // Called by the sound file callbacks.
  int64_t ioWrite(const void *data, int64_t bytes);
  int fd = -1;
  int ioError = 0; // errno of the first failed write

private:
  std::string describe(const std::string &what) const;
  std::string path_;
  std::string tempPath_;
  FileFormat format_ = FileFormat::wav;
  bool force_ = false;
  void *sndfile_ = nullptr;
  bool open_ = false;
};

} // namespace fcreplay::cli
