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

} // namespace

std::vector<std::string> patternView(const Player &player, int rows, int columns) {
  if (rows < patternViewRows || columns < patternViewColumns || !player.isLoaded())
    return {};
  const Bytes bytes{player.fileBytes()};
  const bool fc14 = bytes.at(0) == fc14Tag[0];
  const uint32_t trackTable = fc14 ? fc14TrackTableStart : smodTrackTableStart;
  const uint32_t patterns = bytes.be32(hdrPatternOffset);
  const uint32_t steps = std::max<uint32_t>(player.trackSteps(), 1);
  // The status line goes below, and one line stays free for the cursor.
  const int height = std::min(rows - 2, 33);
  const int around = (height - 2) / 2;
  const int shown = 2 * around + 1;
  const int width = std::min(columns - 1, 96);
  const int column = (width - 4) / 4; // per channel, with its separator

  ChannelState state[4];
  for (uint32_t j = 0; j < 4; ++j)
    state[j] = player.channel(j);
  auto fit = [&](std::string text, int size) {
    text.resize(size_t(std::max(size, 0)), ' ');
    return text;
  };

  std::vector<std::string> lines;
  // Heading: each channel's pattern and transposes in its track step.
  std::string heading = "    ";
  for (uint32_t j = 0; j < 4; ++j) {
    const uint64_t column0 = trackTable + uint64_t(state[j].trackStep) * trackStepSize + 3 * j;
    char text[64];
    std::snprintf(text, sizeof text, "|%u: pat %u %+d", j + 1, bytes.at(column0),
                  int8_t(bytes.at(column0 + 1)));
    heading += (state[j].muted ? std::string(dim) : "") + fit(text, column) +
               (state[j].muted ? plain : "");
  }
  lines.push_back(heading);
  for (int k = 0; k < shown; ++k) {
    const int offset = k - around;
    const bool playing = offset == 0;
    std::string line = playing ? reverse : "";
    const int row0 = state[0].row + offset;
    char label[16];
    std::snprintf(label, sizeof label, "%3d ", (row0 + 32) % 32);
    line += label;
    for (uint32_t j = 0; j < 4; ++j) {
      // Rows before or after the channel's pattern come from the step
      // before or after it, dimmed.
      int row = state[j].row + offset;
      int64_t step = state[j].trackStep;
      if (row >= 32) {
        row -= 32;
        step = step + 1 < int64_t(steps) ? step + 1 : 0;
      } else if (row < 0) {
        row += 32;
        step -= 1;
      }
      std::string text = "|";
      const bool elsewhere = step != int64_t(state[j].trackStep);
      if (state[j].row >= 0 && step >= 0) {
        const uint64_t pattern =
            patterns +
            uint64_t(bytes.at(trackTable + uint64_t(step) * trackStepSize + 3 * j)) * patternSize;
        text += " " + cell(bytes.at(pattern + 2 * uint32_t(row)),
                           bytes.at(pattern + 2 * uint32_t(row) + 1), fc14);
      }
      text = fit(text, column);
      if (state[j].muted || (elsewhere && !playing))
        line += std::string(dim) + text + plain + (playing ? reverse : "");
      else
        line += text;
    }
    line += plain;
    lines.push_back(line);
  }
  return lines;
}

} // namespace fcreplay::cli
