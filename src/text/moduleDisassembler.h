// Reads a module's bytes into a module text document: the header, the track
// table, the patterns, the sequences, the samples and the waveforms wherever
// they lie one after another without overlapping, and every other byte as a
// raw block at its place.
#pragma once

#include <cstdint>
#include <span>

#include "text/textDocument.h"

namespace fcreplay::text {

// The document for `bytes` (an SMOD or FC14 module). Header fields that
// differ from what the sections imply are given explicitly.
Document disassemble(std::span<const uint8_t> bytes);

// The same module with no structure at all: every header field given, every
// sample and waveform by its length alone, and everything after the header
// as one raw block. Always builds back exactly.
Document rawDocument(std::span<const uint8_t> bytes);

} // namespace fcreplay::text
