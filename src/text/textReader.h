// Reads the module text form into a document, naming the line and column of
// the first thing it cannot take.
#pragma once

#include <string_view>

#include "text/textDocument.h"

namespace fcreplay::text {

// Throws TextError.
Document readText(std::string_view text);

} // namespace fcreplay::text
