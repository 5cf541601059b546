// The commands of frequency and volume sequences: their bytes, names in the
// text form and arguments.
#pragma once

#include <cstdint>
#include <string>

namespace fcreplay::text {

struct Command {
  uint8_t byte;
  const char *name;
  int arguments;
  bool signedFirst;  // the first argument is a signed byte
  bool valueFollows; // the byte after the arguments is read as a transpose
  bool endsLine;     // play does not go on past it: the dump starts a new line
};

// Frequency sequence commands, and volume sequence commands, by byte or by
// name (in lower case); nullptr for any other byte or name.
const Command *freqCommand(uint8_t byte);
const Command *volCommand(uint8_t byte);
const Command *freqCommandNamed(const std::string &lowerName);
const Command *volCommandNamed(const std::string &lowerName);

} // namespace fcreplay::text
