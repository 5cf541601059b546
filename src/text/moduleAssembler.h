// Lays out a module text document as module bytes: the sections one after
// another from the end of the header, then the header, whose fields take the
// values that the document gives or else the ones that the sections imply.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "text/textDocument.h"

namespace fcreplay::text {

struct Assembly {
  std::vector<uint8_t> bytes;
  // The value of every header field as the sections imply it (also where the
  // document gives another value).
  std::array<uint32_t, headerFieldCount> derived{};
};

// Throws TextError for a document that does not describe a module.
Assembly assemble(const Document &document);

// The size of the header: 180 bytes for FC14, 100 for SMOD.
uint32_t headerSize(bool fc14);

} // namespace fcreplay::text
