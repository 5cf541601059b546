// Fitting the status line to the terminal's width.
#include "cli/play/statusLine.h"

#include <algorithm>

namespace fcreplay::cli {

namespace {

enum class Shown { full, shorter, dropped };

std::string join(const std::vector<StatusField> &fields, const std::vector<Shown> &shown) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (shown[i] == Shown::dropped)
      continue;
    const std::string &text = shown[i] == Shown::full ? fields[i].text : fields[i].shorter;
    if (text.empty())
      continue;
    if (!line.empty())
      line += "  ";
    line += text;
  }
  return line;
}

} // namespace

std::string fitStatus(const std::vector<StatusField> &fields, size_t width) {
  std::vector<Shown> shown(fields.size(), Shown::full);
  auto rank = [&](size_t i) {
    return shown[i] == Shown::full ? fields[i].rank : fields[i].shorterRank;
  };
  std::string line = join(fields, shown);
  while (line.size() > width) {
    // The least important field still shown gives way: to its shorter form,
    // or altogether.
    size_t least = fields.size();
    for (size_t i = 0; i < fields.size(); ++i)
      if (shown[i] != Shown::dropped && (least == fields.size() || rank(i) >= rank(least)))
        least = i;
    if (least == fields.size())
      return "";
    shown[least] = shown[least] == Shown::full && !fields[least].shorter.empty() ? Shown::shorter
                                                                                 : Shown::dropped;
    line = join(fields, shown);
  }
  return line;
}

} // namespace fcreplay::cli
