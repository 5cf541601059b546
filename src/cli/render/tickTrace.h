// --trace: one JSON object per engine tick, for visualisers, for checking a
// module and for comparing two renders. Written to standard error, standard
// output or a file (which, like every output file, is kept unless -f and is
// complete or absent).
#pragma once

#include <cstdint>
#include <string>

#include "cli/files/fileCommit.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

class TickTrace {
public:
  TickTrace() = default;
  ~TickTrace(); // abandons an unfinished file
  TickTrace(const TickTrace &) = delete;
  TickTrace &operator=(const TickTrace &) = delete;

  // `target`: "" standard error, "-" standard output, else a file name;
  // `input` the module (refused as the target). Returns "" or a one-line
  // description of the failure.
  std::string open(const std::string &target, const std::string &input, bool force);
  // Writes the tick that the player ran last, once per tick; a render of
  // framesPerTick frames from a tick boundary runs exactly one. Returns "" or
  // why the trace could not be written.
  std::string record(const Player &player);
  std::string finish();
  void abandon();

  // The JSON object for the player's last tick (without a line break).
  static std::string line(const Player &player);

private:
  FileCommit file_;
  bool open_ = false;
  std::string pending_; // lines not yet written, up to 64 KiB
  uint32_t lastTick_ = 0;
};

} // namespace fcreplay::cli
