// The pattern view: the rows of the four channels around the one playing.
#include "cli/play/patternView.h"

#include <algorithm>
#include <cstdio>

#include "format/moduleFile.h"
#include "text/noteName.h"

namespace fcreplay::cli {

using namespace text;

namespace {

constexpr const char *reverse = "\033[7m";
constexpr const char *dim = "\033[2m";
constexpr const char *plain = "\033[0m";

// Reads the module file; bytes past its end read 0, as the engine reads them.
struct Bytes {
  ByteView file;
  uint8_t at(uint64_t offset) const { return offset < file.size() ? file[offset] : 0; }
  uint32_t be32(uint64_t offset) const {
    return uint32_t(at(offset)) << 24 | uint32_t(at(offset + 1)) << 16 |
           uint32_t(at(offset + 2)) << 8 | at(offset + 3);
  }
};

// One row of a channel: "C-3 05 P" in 8 columns.
std::string cell(uint8_t note, uint8_t info, bool fc14) {
  std::string name;
  if (note == 0)
    name = "---";
  else if (fc14 && note == fc14PatternEnd)
    name = "END";
  else
    name = text::noteName(note & 0x7F);
  char text[32];
  std::snprintf(text, sizeof text, "%-4s%02u %c", name.c_str(), info & 0x3F,
                info & 0x80 ? 'P' : (info & 0x40 ? 'x' : ' '));
  return text;
}

// Text cut or padded to `size` columns.
std::string fit(std::string text, int size) {
  text.resize(size_t(std::max(size, 0)), ' ');
  return text;
}

// What the view is drawn from: the module's bytes and where its tables lie,
// each channel's state, and the columns a channel takes.
struct Layout {
  Bytes bytes;
  bool fc14 = false;
  uint32_t trackTable = 0;
  uint32_t patterns = 0;
  uint32_t steps = 1;
  ChannelState state[4];
  int column = 0; // per channel, with its separator

  uint8_t trackByte(int64_t step, uint32_t channel, uint32_t which) const {
    return bytes.at(trackTable + uint64_t(step) * trackStepSize + 3 * channel + which);
  }
};

// Each channel's pattern and transpose in its track step.
std::string heading(const Layout &view) {
  std::string line = "    ";
  for (uint32_t j = 0; j < 4; ++j) {
    const ChannelState &state = view.state[j];
    char text[64];
    std::snprintf(text, sizeof text, "|%u: pat %u %+d", j + 1,
                  view.trackByte(state.trackStep, j, 0),
                  int8_t(view.trackByte(state.trackStep, j, 1)));
    line +=
        (state.muted ? std::string(dim) : "") + fit(text, view.column) + (state.muted ? plain : "");
  }
  return line;
}

// Channel `j`'s row `offset` rows from the one playing. Rows before or after
// the channel's pattern come from the step before or after it (`elsewhere`).
std::string channelRow(const Layout &view, uint32_t j, int offset, bool &elsewhere) {
  const ChannelState &state = view.state[j];
  int row = state.row + offset;
  int64_t step = state.trackStep;
  if (row >= 32) {
    row -= 32;
    step = step + 1 < int64_t(view.steps) ? step + 1 : 0;
  } else if (row < 0) {
    row += 32;
    step -= 1;
  }
  elsewhere = step != int64_t(state.trackStep);
  std::string text = "|";
  if (state.row >= 0 && step >= 0) {
    const uint64_t pattern = view.patterns + uint64_t(view.trackByte(step, j, 0)) * patternSize;
    text += " " + cell(view.bytes.at(pattern + 2 * uint32_t(row)),
                       view.bytes.at(pattern + 2 * uint32_t(row) + 1), view.fc14);
  }
  return fit(text, view.column);
}

// The line of the four channels `offset` rows from the one playing (0: the
// playing row, shown reversed); muted channels and other steps' rows dimmed.
std::string rowLine(const Layout &view, int offset) {
  const bool playing = offset == 0;
  std::string line = playing ? reverse : "";
  char label[16];
  std::snprintf(label, sizeof label, "%3d ", (view.state[0].row + offset + 32) % 32);
  line += label;
  for (uint32_t j = 0; j < 4; ++j) {
    bool elsewhere = false;
    const std::string text = channelRow(view, j, offset, elsewhere);
    if (view.state[j].muted || (elsewhere && !playing))
      line += std::string(dim) + text + plain + (playing ? reverse : "");
    else
      line += text;
  }
  return line + plain;
}

} // namespace

std::vector<std::string> patternView(const Player &player, int rows, int columns) {
  if (rows < patternViewRows || columns < patternViewColumns || !player.isLoaded())
    return {};
  Layout view;
  view.bytes.file = player.fileBytes();
  view.fc14 = view.bytes.at(0) == fc14Tag[0];
  view.trackTable = view.fc14 ? fc14TrackTableStart : smodTrackTableStart;
  view.patterns = view.bytes.be32(hdrPatternOffset);
  view.steps = std::max<uint32_t>(player.trackSteps(), 1);
  for (uint32_t j = 0; j < 4; ++j)
    view.state[j] = player.channel(j);
  // The status line goes below, and one line stays free for the cursor.
  const int height = std::min(rows - 2, 33);
  const int around = (height - 2) / 2;
  const int width = std::min(columns - 1, 96);
  view.column = (width - 4) / 4;

  std::vector<std::string> lines{heading(view)};
  for (int offset = -around; offset <= around; ++offset)
    lines.push_back(rowLine(view, offset));
  return lines;
}

} // namespace fcreplay::cli
