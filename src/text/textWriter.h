// Prints a module text document in the text form that the reader reads back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "text/textDocument.h"

namespace fcreplay::text {

// `derived`: the header fields as the sections imply them (for the comments
// beside given fields); `fileBytes`: the module's size.
std::string writeText(const Document &document,
                      const std::array<uint32_t, headerFieldCount> &derived, uint64_t fileBytes);

// Shared with the reader: the mnemonics of the sequence commands.
struct Command {
  uint8_t byte;
  const char *name;
  int arguments;
  bool signedFirst;  // the first argument is a signed byte
  bool valueFollows; // the byte after the arguments is read as a transpose
  bool endsLine;     // no item of the same tick follows
};

// Frequency sequence commands, and volume sequence commands.
const Command *freqCommand(uint8_t byte);
const Command *volCommand(uint8_t byte);
const Command *freqCommandNamed(const std::string &lowerName);
const Command *volCommandNamed(const std::string &lowerName);

} // namespace fcreplay::text
