// A file the program writes — audio, the module text of --dump, the module of
// --build, the tick trace of --trace — that is complete or absent: a new or
// replaced file is written as a temporary file in its folder (unnamed where
// the file system allows, so that not even a killed process leaves one
// behind) and takes its name only when finished; without -f it never
// replaces a file. A device, FIFO or socket is written in place, standard
// output and standard error as they are. Writes that may block (pipes,
// devices) wait in short slices, so that a stop request ends them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/files/outputTarget.h"

namespace fcreplay::cli {

class FileCommit {
public:
  FileCommit() = default;
  ~FileCommit(); // abandons an unfinished file
  FileCommit(const FileCommit &) = delete;
  FileCommit &operator=(const FileCommit &) = delete;

  // Each returns "" on success or a one-line description of the failure.
  // `path`: "-" for standard output, else a file name, checked as an audio
  // output's is (checkOutputTarget) against `input`, the file the output is
  // made from.
  std::string open(const std::string &path, const std::string &input, bool force);
  // A name that checkOutputTarget has passed; `name` as the user gave it.
  std::string openChecked(const OutputTarget &target, const std::string &name, bool force);
  // Standard output (1) or standard error (2).
  void openStandard(int fd);
  // Writes up to `size` bytes and returns how many were written; after a
  // short count error() says why (EINTR: a stop was requested).
  int64_t writeSome(const void *data, int64_t size);
  std::string write(const void *data, size_t size) {
    if (fd_ < 0)
      return describe(EBADF);
    return writeSome(data, int64_t(size)) == int64_t(size) ? "" : describe(error_);
  }
  std::string finish();
  // Closes the file and removes the temporary one, if any.
  void abandon();

  int descriptor() const { return fd_; }
  int error() const { return error_; }
  // "cannot write NAME: reason" (or "... to standard output: ...").
  std::string describe(int error) const;

private:
  int fd_ = -1;
  bool ownFd_ = false;
  int error_ = 0;         // errno of the first failed write
  bool pollable_ = false; // writes may block: a pipe, FIFO, socket or device
  bool unnamed_ = false;  // an unnamed temporary file (Linux O_TMPFILE)
  std::string name_;      // as the user gave it, for messages
  std::string path_;      // where the file goes
  std::string tempPath_;  // a named temporary file, until finish()
  bool force_ = false;
};

// Writes `size` bytes to `path` as a FileCommit; "" or the reason it failed.
inline std::string writeWholeFile(const std::string &path, const std::string &input, bool force,
                                  const void *data, size_t size) {
  FileCommit file;
  std::string error = file.open(path, input, force);
  if (error.empty())
    error = file.write(data, size);
  if (error.empty())
    error = file.finish();
  return error;
}

} // namespace fcreplay::cli
