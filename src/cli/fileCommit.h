// A file the program writes besides audio (the module text of --dump, the
// module of --build, the tick trace of --trace) that is complete or absent:
// a new or replaced file is written under a temporary name in its folder and
// takes its name only when finished, so that a failed or interrupted write
// leaves nothing behind and, without -f, never replaces a file. The name is
// checked as an audio output's is (checkOutputTarget): not the input file,
// not a folder, an existing file or device only with -f.
#pragma once

#include <cstddef>
#include <string>

namespace fcreplay::cli {

class FileCommit {
public:
  FileCommit() = default;
  ~FileCommit(); // abandons an unfinished file
  FileCommit(const FileCommit &) = delete;
  FileCommit &operator=(const FileCommit &) = delete;

  // Each returns "" on success or a one-line description of the failure.
  // `path`: "-" for standard output, else a file name; `input` is the file
  // the output is made from (refused as the output).
  std::string open(const std::string &path, const std::string &input, bool force);
  // Standard error (a trace's default place).
  void openStandardError();
  std::string write(const void *data, size_t size);
  std::string finish();
  // Closes the file and removes the temporary one, if any.
  void abandon();

private:
  std::string describe(int error) const;
  int fd_ = -1;
  bool ownFd_ = false;
  std::string name_;     // as the user gave it, for messages
  std::string path_;     // where the file goes
  std::string tempPath_; // the temporary file until finish()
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
