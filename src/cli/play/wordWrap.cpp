// Word wrapping for the key help and other texts shown on a terminal.
#include "cli/play/wordWrap.h"

#include <algorithm>

namespace fcreplay::cli {

namespace {

// The column where a continuation of `line` starts.
size_t hangingIndent(const std::string &line, size_t width) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos)
    return 0;
  size_t column = std::string::npos;
  for (size_t at = line.find("  ", first); at != std::string::npos; at = line.find("  ", at)) {
    const size_t next = line.find_first_not_of(' ', at);
    if (next == std::string::npos)
      break;
    column = next;
    at = next;
  }
  // A last column that leaves fewer than 16 characters for words is not
  // kept: the continuation then hangs 4 columns in from the first word, so
  // that the lines of one entry still stand apart from the next entry.
  if (column != std::string::npos && column + 16 <= width)
    return column;
  if (column != std::string::npos && first + 4 + 16 <= width)
    return first + 4;
  return first + 16 <= width ? first : 0;
}

void wrapLine(const std::string &line, size_t width, std::string &out) {
  if (line.size() <= width || width == 0) {
    out += line;
    return;
  }
  const size_t indent = hangingIndent(line, width);
  std::string current;
  size_t at = 0;
  while (at < line.size()) {
    // The spaces before the next word, and the word.
    const size_t wordStart = line.find_first_not_of(' ', at);
    if (wordStart == std::string::npos)
      break;
    const size_t wordEnd = std::min(line.find(' ', wordStart), line.size());
    const std::string gap = line.substr(at, wordStart - at);
    std::string word = line.substr(wordStart, wordEnd - wordStart);
    at = wordEnd;
    const bool lineStart = current.find_first_not_of(' ') == std::string::npos;
    if (current.size() + (lineStart ? 0 : gap.size()) + word.size() <= width) {
      current += lineStart && !current.empty() ? "" : gap;
      current += word;
      continue;
    }
    if (!lineStart) {
      out += current + "\n";
      current = std::string(indent, ' ');
    }
    // A word wider than the room left is broken.
    while (current.size() + word.size() > width) {
      const size_t room = width > current.size() ? width - current.size() : 1;
      out += current + word.substr(0, room) + "\n";
      word.erase(0, room);
      current = std::string(indent, ' ');
    }
    current += word;
  }
  out += current;
}

} // namespace

std::string wrapWords(const std::string &text, size_t width) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    wrapLine(text.substr(at, end == std::string::npos ? std::string::npos : end - at), width, out);
    if (end == std::string::npos)
      break;
    out += "\n";
    at = end + 1;
  }
  return out;
}

} // namespace fcreplay::cli
