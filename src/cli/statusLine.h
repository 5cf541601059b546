// The status line under the playing module: fields in a fixed order, joined
// by two spaces; on a narrow terminal whole fields are dropped, the least
// important first, so that the line never wraps and never ends mid-word.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fcreplay::cli {

struct StatusField {
  std::string text;
  int rank = 0; // 0 is kept longest; higher ranks are dropped first
};

// The fields (in display order) that fit in `width` characters, joined.
std::string fitStatus(const std::vector<StatusField> &fields, size_t width);

} // namespace fcreplay::cli
