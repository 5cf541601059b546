// Fitting the status line to the terminal's width.
#include "cli/statusLine.h"

#include <algorithm>

namespace fcreplay::cli {

namespace {
// Dropped and empty fields are skipped, so no double separator appears.
std::string join(const std::vector<StatusField> &fields, const std::vector<bool> &kept) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!kept[i] || fields[i].text.empty())
      continue;
    if (!line.empty())
      line += "  ";
    line += fields[i].text;
  }
  return line;
}
} // namespace

std::string fitStatus(const std::vector<StatusField> &fields, size_t width) {
  std::vector<bool> kept(fields.size(), true);
  std::string line = join(fields, kept);
  while (line.size() > width) {
    // Drop the least important field still shown.
    size_t drop = fields.size();
    // The >= picks the last kept field of the highest rank. With ranks 0, 2, 1, 2, index 3 is
    // dropped first, then index 1.
    for (size_t i = 0; i < fields.size(); ++i)
      if (kept[i] && (drop == fields.size() || fields[i].rank >= fields[drop].rank))
        drop = i;
    if (drop == fields.size())
      return "";
    kept[drop] = false;
    line = join(fields, kept);
  }
  return line;
}

} // namespace fcreplay::cli
