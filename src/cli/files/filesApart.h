// One run's files kept apart: no output may be another output of the run or
// one of its inputs, whatever names or links lead there. Checked before
// anything is written, with or without -f.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fcreplay::cli {

// Where a name leads: an existing file by its device and inode (a standard
// stream by the file it is, when that is a regular file), or a file still to
// be made by its full name.
struct FileId {
  bool exists = false;
  uint64_t device = 0, inode = 0;
  std::string path; // for a file that does not exist yet
  int stream = -1;  // 0, 1, 2: a standard stream that is not a regular file
  bool operator==(const FileId &other) const;
};

// `name` as a file; for `stream` 0-2, "-" stands for that standard stream.
FileId fileIdOf(const std::string &name, int stream = -1);

// One file of a run, with what it is for ("the audio", "the trace", ...).
struct RunFile {
  std::string name; // "-" or "" for `stream`
  int stream = -1;  // the standard stream the name stands for, or -1
  const char *role = "";
};

// "" or a one-line reason: two outputs that are one file, or an output that
// is one of the inputs.
std::string checkFilesApart(const std::vector<RunFile> &outputs,
                            const std::vector<RunFile> &inputs);

} // namespace fcreplay::cli
