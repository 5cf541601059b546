// The status line under the playing module: fields in a fixed order, joined
// by two spaces; on a narrow terminal a field with a shorter form takes it,
// and whole fields are dropped, the least important first, so that the line
// never wraps and never ends mid-word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fcreplay/fcreplay.hpp"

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

// The fields' texts. The time within the pass being played, and the pass's
// length when the song ends (`firstPass` 0 when it does not; `laterPass` 0
// when only the first pass is known).
std::string songTimeText(const Position &now, uint64_t firstPass, uint64_t laterPass,
                         uint32_t rate);
// "row 12"; "row --" before the first row (the start's lead-in).
std::string rowText(int row);
// The channels: level meters, or on a narrow terminal each channel's number,
// "-" when it is muted (the keys 1 to 4 must show something).
StatusField channelsField(const Player &player);
// The render model, "+LED" when its filter is on.
std::string modelText(const Player &player);

} // namespace fcreplay::cli
