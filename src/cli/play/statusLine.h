// The status line under the playing module: fields in a fixed order, joined
// by two spaces; on a narrow terminal a field with a shorter form takes it,
// and whole fields are dropped, the least important first, so that the line
// never wraps and never ends mid-word.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fcreplay::cli {

struct StatusField {
  StatusField(std::string text_, int rank_, std::string shorter_ = "", int shorterRank_ = 0)
      : text(std::move(text_)), rank(rank_), shorter(std::move(shorter_)),
        shorterRank(shorterRank_) {}
  std::string text;
  int rank = 0;        // 0 is kept longest; higher ranks give way first
  std::string shorter; // not empty: the form it takes when it gives way ...
  int shorterRank = 0; // ... and its rank from then on
};

// The fields (in display order) that fit in `width` characters, joined.
std::string fitStatus(const std::vector<StatusField> &fields, size_t width);

} // namespace fcreplay::cli
