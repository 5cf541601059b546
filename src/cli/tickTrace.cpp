/*
 * Writes one JSON line per engine tick to standard error, standard output or a file. For a path
 * that is missing or is a regular file, open creates a hidden temporary file beside it, and finish
 * flushes, syncs and closes that file before moving it to the path, so the path only ever appears
 * complete. abandon, which the destructor also runs, deletes the temporary file instead. Devices
 * and pipes are written in place with no temporary file. A null out_ means closed: record and
 * finish do nothing until open succeeds, and again after finish or abandon.
 */
#include "cli/tickTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fcreplay::cli {

TickTrace::~TickTrace() { abandon(); }

// force_ is kept because finish uses it to choose between rename and link.
std::string TickTrace::open(const std::string &target, bool force) {
  force_ = force;
  lastTick_ = 0;
  if (target.empty() || target == "-") {
    out_ = target.empty() ? stderr : stdout;
    return "";
  }
  path_ = target;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    return "cannot write " + target + ": it is a folder";
  if (exists && S_ISREG(st.st_mode) && !force)
    return target + " exists; use -f to overwrite it";
  // ownFile_ makes finish and abandon close the stream, but with no temporary path nothing is
  // renamed or deleted.
  if (exists && !S_ISREG(st.st_mode)) { // a device or a pipe is written in place
    out_ = std::fopen(target.c_str(), "w");
    if (out_ == nullptr)
      return "cannot write " + target + ": " + std::strerror(errno);
    ownFile_ = true;
    return "";
  }
  // For example, "out/t.json" gives the pattern "out/.t.json.XXXXXX", "/t.json" uses "/" and
  // "t.json" uses ".". mkstemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated
  // buffer.
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = folder + "/." + name + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  const int fd = mkstemp(temp.data());
  if (fd < 0)
    return "cannot write " + target + ": " + std::strerror(errno);
  tempPath_ = temp.data();
  // umask can only be read by setting it, so it is set and put back. The file then gets 0666 minus
  // the mask in place of mkstemp's owner-only mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  out_ = fdopen(fd, "w");
  if (out_ == nullptr) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    // out_ is still null, so fd is closed directly and abandon only deletes the temporary file.
    abandon();
    return "cannot write " + target + ": " + why;
  }
  ownFile_ = true;
  return "";
}

std::string TickTrace::line(const Player &player) {
  const Position p = player.position();
  std::string text = "{\"tick\":" + std::to_string(p.ticks) +
                     ",\"step\":" + std::to_string(p.trackStep) +
                     ",\"row\":" + std::to_string(p.row) + ",\"speed\":" + std::to_string(p.speed) +
                     ",\"pass\":" + std::to_string(p.passes) + ",\"channels\":[";
  for (uint32_t j = 0; j < replayChannels; ++j) {
    const ChannelState c = player.channel(j);
    text += j == 0 ? "{" : ",{";
    text += "\"step\":" + std::to_string(c.trackStep) + ",\"row\":" + std::to_string(c.row) +
            ",\"note\":" + std::to_string(c.note) + ",\"period\":" + std::to_string(c.period) +
            ",\"volume\":" + std::to_string(c.volume) + ",\"sound\":" + std::to_string(c.sound) +
            ",\"instrument\":" + std::to_string(c.instrument) +
            ",\"freqSeq\":" + std::to_string(c.freqSeq) +
            ",\"freqPos\":" + std::to_string(c.freqSeqPos) +
            ",\"volSeq\":" + std::to_string(c.volSeq) +
            ",\"volPos\":" + std::to_string(c.volSeqPos) +
            ",\"muted\":" + (c.muted ? "true" : "false") + "}";
  }
  return text + "]}";
}

// Write failures are not checked here; they surface at finish through fflush and ferror.
void TickTrace::record(const Player &player) {
  if (out_ == nullptr)
    return;
  const uint32_t ticks = player.position().ticks;
  if (ticks == lastTick_)
    return;
  lastTick_ = ticks;
  const std::string text = line(player) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
}

std::string TickTrace::finish() {
  if (out_ == nullptr)
    return "";
  FILE *file = out_;
  out_ = nullptr;
  const std::string name = path_.empty() ? "the trace" : path_;
  // Standard streams are flushed but not closed.
  if (!ownFile_) {
    if (std::fflush(file) != 0)
      return "cannot write " + name + ": " + std::strerror(errno);
    return "";
  }
  ownFile_ = false;
  bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
  // A failed flush may leave errno at 0, so EIO stands in as the reason.
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  // Only a temporary file is synced, so its data is on disk before it takes the target's name.
  if (ok && !tempPath_.empty() && fsync(fileno(file)) != 0)
    ok = false, error = errno;
  if (std::fclose(file) != 0 && ok)
    ok = false, error = errno;
  if (!ok) {
    abandon();
    return "cannot write " + name + ": " + std::strerror(error);
  }
  if (tempPath_.empty())
    return "";
  // With force, rename replaces any existing target in one step. Without it, link fails with
  // EEXIST if the target has appeared since open, so an existing file is never replaced; the
  // temporary name is then unlinked.
  if (force_ ? std::rename(tempPath_.c_str(), path_.c_str()) != 0
             : ::link(tempPath_.c_str(), path_.c_str()) != 0) {
    error = errno;
    abandon();
    if (error == EEXIST)
      return path_ + " exists; use -f to overwrite it";
    return "cannot write " + name + ": " + std::strerror(error);
  }
  if (!force_)
    ::unlink(tempPath_.c_str());
  tempPath_.clear();
  return "";
}

// Only streams this object opened are closed; standard error and standard output stay open.
void TickTrace::abandon() {
  if (out_ != nullptr && ownFile_)
    std::fclose(out_);
  out_ = nullptr;
  ownFile_ = false;
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

} // namespace fcreplay::cli
