// The live pattern view: the four channels' pattern rows around the one
// playing, scrolling as the song goes on, the playing row highlighted and
// muted channels dimmed, sized to the terminal.
#pragma once

#include <string>
#include <vector>

#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

// The smallest terminal the view fits: narrower or lower ones keep the
// status line alone.
inline constexpr int patternViewColumns = 56;
inline constexpr int patternViewRows = 8;

// The view's lines for a terminal of `rows` × `columns` (without the status
// line below them), with terminal colour escapes; empty when it does not fit.
std::vector<std::string> patternView(const Player &player, int rows, int columns);

} // namespace fcreplay::cli
