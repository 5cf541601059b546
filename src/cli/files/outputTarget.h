// What an output name stands for, checked before anything is rendered: a new
// file, an existing file to be replaced (only with -f), a device, FIFO or
// socket to be written in place (only with -f), or something that must not be
// written at all (the module itself, a folder, a link to nothing).
#pragma once

#include <string>

#include "cli/common/safeText.h"

namespace fcreplay::cli {

struct OutputTarget {
  // Where the file goes: the name given, or for a symbolic link to an existing
  // file the file it leads to (the link itself stays).
  std::string path;
  // An existing device, FIFO or socket: written in place, not replaced.
  bool inPlace = false;
};

// Checks the output name `output` against the module file `module` (the same
// file through any link is refused, with or without `force`). Returns "" and
// fills `target`, or a one-line reason for the refusal.
std::string checkOutputTarget(const std::string &output, const std::string &module, bool force,
                              OutputTarget &target);

// The name of an output for messages: "standard output" for "-".
inline std::string outputName(const std::string &output) {
  return output == "-" ? "standard output" : terminalText(output);
}

} // namespace fcreplay::cli
