// The output name's checks, made before rendering so that a refusal costs
// nothing and nothing the user owns is touched.
#include "cli/files/outputTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/common/safeText.h"

namespace fcreplay::cli {

std::string checkOutputTarget(const std::string &output, const std::string &module, bool force,
                              OutputTarget &target) {
  const std::string shown = terminalText(output);
  target = {output, false};
  struct stat link {};
  if (lstat(output.c_str(), &link) != 0)
    return ""; // a new file (a missing folder is reported when it is created)
  struct stat st {};
  if (stat(output.c_str(), &st) != 0) {
    if (S_ISLNK(link.st_mode) && errno == ENOENT)
      return shown + " is a symbolic link to a file that does not exist; remove it or choose "
                     "another output name";
    return "cannot write " + shown + ": " + std::strerror(errno);
  }
  struct stat in {};
  if (stat(module.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
    return shown + " is the module being rendered; choose another output name";
  if (S_ISDIR(st.st_mode))
    return "cannot write " + shown + ": it is a folder";
  if (!force)
    return shown + " exists; use -f to overwrite it" +
           (S_ISREG(st.st_mode) ? "" : " (it is a device, FIFO or socket, written in place)");
  if (!S_ISREG(st.st_mode)) {
    target.inPlace = true;
    return "";
  }
  if (S_ISLNK(link.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(output.c_str(), nullptr), &std::free);
    if (real == nullptr)
      return "cannot write " + shown + ": " + std::strerror(errno);
    target.path = real.get();
  }
  return "";
}

} // namespace fcreplay::cli
