// Keeping one run's files apart: what a file is, whatever name leads there, and the checks.
#include "cli/files/filesApart.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <system_error>

#include "cli/common/safeText.h"

namespace fcreplay::cli {

namespace fs = std::filesystem;

// Any standard stream compares only by its number. Otherwise an existing file matches by device
// and inode (by full path on Windows), and two files still to be made match by full path, never
// when it is empty.
bool FileId::operator==(const FileId &other) const {
  if (stream >= 0 || other.stream >= 0)
    return stream == other.stream;
  if (exists != other.exists)
    return false;
  if (!exists)
    return !path.empty() && path == other.path;
#ifdef _WIN32
  return path == other.path;
#else
  return device == other.device && inode == other.inode;
#endif
}

FileId fileIdOf(const std::string &name, int stream) {
  FileId id;
  struct stat st {};
  // A standard stream that is a regular file, such as output redirected to a file, gets its device
  // and inode, so "-" and that file's name count as one file; otherwise, and on Windows, it keeps
  // only its number.
  if (stream >= 0 && (name == "-" || name.empty())) {
#ifndef _WIN32
    if (fstat(stream, &st) == 0 && S_ISREG(st.st_mode)) {
      id.exists = true;
      id.device = uint64_t(st.st_dev);
      id.inode = uint64_t(st.st_ino);
      return id;
    }
#endif
    id.stream = stream;
    return id;
  }
  std::error_code error;
  // weakly_canonical resolves links in the part of the path that exists, so a file still to be
  // made gets one path whichever link leads to its folder; on error the lexically normal absolute
  // path is kept.
  const fs::path absolute = fs::absolute(fs::path(name), error).lexically_normal();
  const fs::path full = fs::weakly_canonical(absolute, error);
  id.path = error ? absolute.string() : full.string();
  if (stat(name.c_str(), &st) == 0) {
    id.exists = true;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
  }
  return id;
}

namespace {

// The name "-" or "" of streams 0 to 2 is shown as that stream's name in messages.
std::string shown(const RunFile &file) {
  if (file.stream == 0 && (file.name == "-" || file.name.empty()))
    return "standard input";
  if (file.stream == 1 && (file.name == "-" || file.name.empty()))
    return "standard output";
  if (file.stream == 2 && (file.name == "-" || file.name.empty()))
    return "standard error";
  return terminalText(file.name);
}

} // namespace

std::string checkFilesApart(const std::vector<RunFile> &outputs,
                            const std::vector<RunFile> &inputs) {
  std::vector<FileId> ids;
  for (const RunFile &file : outputs)
    ids.push_back(fileIdOf(file.name, file.stream));
  // Each output is compared only with the ones before it, so a clash is reported once, with the
  // earlier role first; only an output that exists is then compared with the inputs.
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (ids[i] == ids[j])
        return shown(outputs[i]) + " is both " + outputs[j].role + " and " + outputs[i].role +
               "; give them different names";
    for (const RunFile &input : inputs)
      if (ids[i].exists && fileIdOf(input.name, input.stream) == ids[i])
        return shown(outputs[i]) + " is " + input.role + "; choose another output name";
  }
  return "";
}

} // namespace fcreplay::cli
