// Text fitted to a terminal's width by words.
#pragma once

#include <cstddef>
#include <string>

namespace fcreplay::cli {

// Each line of `text` broken between words so that no line is wider than
// `width`. A line such as "  keys      what they do" continues under the start
// of its last column (where two or more spaces end) when that leaves room
// for words, else under its first word. A word wider than the room is broken.
std::string wrapWords(const std::string &text, size_t width);

} // namespace fcreplay::cli
