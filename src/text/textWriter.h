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

} // namespace fcreplay::text
