/*
 * Runs the dump and build commands: each reads its whole input under a size cap, converts it with
 * dumpModule or buildModule, and writes the result through writeOutput. Any failure is printed on
 * standard error and gives exit status 1; success gives 0. Input and output use raw descriptors. A
 * regular output file is first written in full under a temporary name beside the target, so a
 * failed run leaves the old file or none, never a partial one.
 */
#include "text/textCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "text/moduleText.h"

namespace fcreplay::text {

namespace {

void complain(const std::string &message) {
  std::fprintf(stderr, "fcreplay: %s\n", message.c_str());
}

// Reads a whole file (or standard input for "-"), up to `limit` bytes.
bool readAll(const std::string &path, uint64_t limit, std::string &out, std::string &error) {
  int fd = STDIN_FILENO;
  if (path != "-") {
    struct stat st {};
    // A folder is refused before open with its own message, instead of turning up later as a read
    // error.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = path + ": it is a folder";
      return false;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string name = path == "-" ? "standard input" : path;
  char buffer[65536];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = name + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0)
      break;
    // Checked before appending, so out never grows past limit; the message rounds the limit down
    // to whole MiB.
    if (out.size() + size_t(n) > limit) {
      error = name + ": larger than " + std::to_string(limit >> 20) + " MiB";
      ok = false;
      break;
    }
    out.append(buffer, size_t(n));
  }
  // Standard input is left open for the caller.
  if (fd != STDIN_FILENO)
    ::close(fd);
  return ok;
}

bool writeAll(int fd, const void *data, size_t size) {
  const auto *at = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of zero bytes makes no progress; setting ENOSPC gives the caller an errno to report
    // instead of a stale one.
    if (n <= 0) {
      if (n == 0)
        errno = ENOSPC;
      return false;
    }
    at += n;
    size -= size_t(n);
  }
  return true;
}

std::string folderOf(const std::string &path) {
  // Examples: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `data` to `path` ("-": standard output). A regular file is written
// under a temporary name beside it and then moved into place, so that it is
// either complete or absent; an existing file is kept unless `force`.
bool writeOutput(const std::string &path, const void *data, size_t size, bool force,
                 std::string &error) {
  if (path == "-") {
    if (!writeAll(STDOUT_FILENO, data, size)) {
      error = std::string("cannot write to standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  auto fail = [&](const std::string &why) {
    error = "cannot write " + path + ": " + why;
    return false;
  };
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    return fail("it is a folder");
  if (exists && S_ISREG(st.st_mode) && !force) {
    error = path + " exists; use -f to overwrite it";
    return false;
  }
  // Renaming a new file over a device or a pipe would replace the node itself, so such targets are
  // opened and written through.
  if (exists && !S_ISREG(st.st_mode)) { // a device or a pipe is written in place
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return fail(std::strerror(errno));
    const bool ok = writeAll(fd, data, size);
    const int saved = errno;
    ::close(fd);
    return ok || fail(std::strerror(saved));
  }
  const std::string name =
      path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // The temporary file sits in the target's own folder, hidden by a leading dot, so the final
  // rename or link stays on one file system; mkstemp replaces the six X characters.
  std::string pattern = folderOf(path) + "/." + name + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  const int fd = mkstemp(temp.data());
  if (fd < 0)
    return fail(std::strerror(errno));
  const std::string tempPath = temp.data();
  // The umask can only be read by setting it, so it is set and restored at once; mkstemp creates
  // the file with mode 0600, and this gives it the mode a plain create would have.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // The data is flushed with fsync before the file takes the target's name, so that name never
  // points at unwritten data.
  if (!writeAll(fd, data, size) || fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(tempPath.c_str());
    return fail(std::strerror(saved));
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(tempPath.c_str());
    return fail(std::strerror(saved));
  }
  // With force, rename replaces any existing file in one step.
  if (force) {
    if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
      const int saved = errno;
      ::unlink(tempPath.c_str());
      return fail(std::strerror(saved));
    }
    return true;
  }
  // link() refuses to replace a file that appeared meanwhile.
  if (::link(tempPath.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tempPath.c_str());
    // EEXIST means the target appeared after the stat above; it gets the same message as a file
    // that existed from the start.
    if (saved == EEXIST) {
      error = path + " exists; use -f to overwrite it";
      return false;
    }
    return fail(std::strerror(saved));
  }
  ::unlink(tempPath.c_str());
  return true;
}

} // namespace

int runDump(const CommandOptions &options) {
  std::string bytes, error;
  // Input larger than maxModuleBytes is refused here, the same cap the player has.
  if (!readAll(options.input, maxModuleBytes, bytes, error)) {
    complain(error);
    return 1;
  }
  // The string's buffer is viewed as bytes without copying.
  const std::span<const uint8_t> module(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size());
  if (!isModule(module)) {
    complain((options.input == "-" ? std::string("standard input") : options.input) +
             ": not a Future Composer module (neither SMOD nor FC14)");
    return 1;
  }
  const std::string text = dumpModule(module);
  // Dump writes to standard output when no output path is given.
  const std::string output = options.output.empty() ? "-" : options.output;
  if (!writeOutput(output, text.data(), text.size(), options.force, error)) {
    complain(error);
    return 1;
  }
  return 0;
}

int runBuild(const CommandOptions &options) {
  std::string text, error;
  // A text is at most a few times the size of its module.
  if (!readAll(options.input, uint64_t(maxModuleBytes) * 8, text, error)) {
    complain(error);
    return 1;
  }
  const BuildResult built = buildModule(text);
  if (!built.ok) {
    const std::string name = options.input == "-" ? "<stdin>" : options.input;
    complain(name + ":" + describe(built.error));
    return 1;
  }
  if (!writeOutput(options.output, built.bytes.data(), built.bytes.size(), options.force, error)) {
    complain(error);
    return 1;
  }
  return 0;
}

} // namespace fcreplay::text
