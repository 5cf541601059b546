// The status line's fields, and fitting the line to the terminal's width.
#include "cli/play/statusLine.h"

#include <algorithm>
#include <cstdio>

#include "cli/common/session.h"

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

// Each pass moves the shown field with the highest rank one step down, from full to its shorter
// form and then to dropped, until the joined line fits. So a higher rank means the field gives way
// sooner. If every field is dropped and the line still does not fit, the result is "".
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
    // A field with no shorter form goes straight to dropped.
    shown[least] = shown[least] == Shown::full && !fields[least].shorter.empty() ? Shown::shorter
                                                                                 : Shown::dropped;
    line = join(fields, shown);
  }
  return line;
}

// After the first pass, the time counts from the start of the current pass. For example, with
// firstPass 1000, laterPass 800, passes 2 and frames 2300, the time is 500 of 800 frames.
std::string songTimeText(const Position &now, uint64_t firstPass, uint64_t laterPass,
                         uint32_t rate) {
  uint64_t inPass = now.frames;
  uint64_t passLength = firstPass;
  if (firstPass != 0 && now.passes > 0 && laterPass != 0) {
    inPass = now.frames - firstPass - uint64_t(now.passes - 1) * laterPass;
    passLength = laterPass;
  }
  std::string time = clockText(inPass, false, rate);
  // A pass length of zero means the length is unknown, so only the elapsed time is shown.
  if (passLength != 0)
    time += " / " + clockText(passLength, false, rate);
  return time;
}

std::string rowText(int row) {
  char text[32];
  if (row < 0)
    std::snprintf(text, sizeof text, "row --");
  else
    std::snprintf(text, sizeof text, "row %2d", row);
  return text;
}

StatusField channelsField(const Player &player) {
  const unsigned mute = player.muteMask();
  std::string meters, marks = "ch";
  for (uint32_t j = 0; j < replayChannels; ++j) {
    // This is a rounded-up division by 16, so a volume of 33 gives level 3, shown as "[### ]".
    int level = (player.channel(j).volume + 15) / 16;
    const bool muted = (mute & (1u << j)) != 0;
    meters += std::to_string(j + 1);
    meters +=
        muted ? "[mute]"
              : "[" + std::string(size_t(level), '#') + std::string(size_t(4 - level), ' ') + "]";
    if (j + 1 < replayChannels)
      meters += ' ';
    marks += ' ';
    marks += muted ? "-" : std::to_string(j + 1);
  }
  // The full meters have rank 8 and give way before the compact "ch 1 - 3 4" marks, which have
  // rank 2.
  return {meters, 8, marks, 2};
}

std::string modelText(const Player &player) {
  const RenderModel model = player.renderModel();
  // "+LED" is appended only when the LED filter is on and the model is not exact.
  return std::string(renderModelName(model)) +
         (player.ledFilter() && model != RenderModel::exact ? "+LED" : "");
}

} // namespace fcreplay::cli
