// Usage mistakes: the one-line message with its pointer to --help, exit
// status 2, and the start step that is one only when the module is alone.
#pragma once

#include <string>

namespace fcreplay::cli {

// Writes "fcreplay: MESSAGE" and the pointer to --help to standard error;
// returns 2.
int usageError(const std::string &message);

// A start step outside the track table: a usage mistake when the module is
// the only one (status 2), else one line for that module (status 1).
int reportStartStep(const std::string &path, const std::string &why, bool only);

} // namespace fcreplay::cli
