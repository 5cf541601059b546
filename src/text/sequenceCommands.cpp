/*
 * Holds the fixed tables of frequency and volume sequence commands and looks a command up in them
 * by linear search, either by its byte or by its lower-case name; a miss in either table gives
 * nullptr.
 */
#include "text/sequenceCommands.h"

namespace fcreplay::text {

namespace {

// Fields in order: byte, name, argument count, signedFirst, valueFollows, endsLine. For example
// 0xEA bend takes two arguments, the first signed, and is followed by a transpose byte.
constexpr Command freqCommands[] = {
    {0xE0, "loop", 1, false, false, true},     {0xE1, "end", 0, false, false, true},
    {0xE2, "sound", 1, false, true, false},    {0xE3, "vibrato", 2, false, false, false},
    {0xE4, "change", 1, false, true, false},   {0xE7, "goto", 1, false, false, true},
    {0xE8, "sustain", 1, false, false, false}, {0xE9, "pack", 2, false, true, false},
    {0xEA, "bend", 2, true, true, false},
};
// loop, end and sustain share their bytes with the frequency table, but 0xEA here is slide rather
// than bend, so the meaning of a byte depends on which table is searched.
constexpr Command volCommands[] = {
    {0xE0, "loop", 1, false, false, true},
    {0xE1, "end", 0, false, false, true},
    {0xE8, "sustain", 1, false, false, false},
    {0xEA, "slide", 2, true, false, false},
};

} // namespace

const Command *freqCommand(uint8_t byte) {
  for (const Command &c : freqCommands)
    if (c.byte == byte)
      return &c;
  return nullptr;
}

const Command *volCommand(uint8_t byte) {
  for (const Command &c : volCommands)
    if (c.byte == byte)
      return &c;
  return nullptr;
}

const Command *freqCommandNamed(const std::string &lowerName) {
  for (const Command &c : freqCommands)
    if (lowerName == c.name)
      return &c;
  return nullptr;
}

const Command *volCommandNamed(const std::string &lowerName) {
  for (const Command &c : volCommands)
    if (lowerName == c.name)
      return &c;
  return nullptr;
}

} // namespace fcreplay::text
