// Building modules from hand-written text: what the text leaves out takes
// the values that the module builder uses too, one edited note changes one
// byte, and mistakes are reported at their line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kit/moduleBuilder.h"
#include "text/moduleText.h"
#include "text/noteName.h"

using namespace fcreplay;
using kit::note;

namespace {

// A small FC14 module as one might write it by hand: labels on some lines
// and not on others, hex bytes spaced and packed.
std::string handWritten() {
  // Pattern 0's rows carry labels 00 to 31 and pattern 1's carry none; the text must build to
  // exactly the bytes of handWrittenDesc.
  std::string text = "# fcreplay module text, format 1\n"
                     "module FC14\n"
                     "tracks\n"
                     "  000: 0 +0 +0 | 1 +0 +0 | 0 +0 +0 | 1 +0 +0 | 6\n"
                     "patterns\n"
                     "pattern 0\n"
                     "  00: C-2 0\n"
                     "  01: ---\n"
                     "  02: E-2 1 porta\n"
                     "  03: --- 33\n";
  // Zero-pads single digits, so labels read 04 to 31 like the two-digit labels of the first rows.
  for (int r = 4; r < 32; ++r)
    text += "  " + std::string(r < 10 ? "0" : "") + std::to_string(r) + ": ---\n";
  text += "pattern 1\n"
          "  A-1 0 noporta\n";
  // Thirty-one unlabelled rows after the first make 32, the row count every pattern needs.
  for (int r = 1; r < 32; ++r)
    text += "  ---\n";
  text += "freqseqs\n"
          "freqseq 0\n"
          "  00: sound 10 +0 +12 loop 2\n"
          "volseqs\n"
          "volseq 0  speed 1  freqseq 0  vibrato 2 3  delay 4\n"
          "  05: 64 sustain 3 slide -2 8 end\n"
          "samples\n"
          "sample 0  repeat 0 1\n"
          "  0000: 01 02 03 04 05 06 07 08\n";
  // Samples 1 to 9 are declared without data; the equality test requires these to match the
  // builder's defaults.
  for (int i = 1; i < 10; ++i)
    text += "sample " + std::to_string(i) + "\n";
  text += "waveforms\n"
          "waveform 10\n"
          "  60606060 a0a0a0a0\n";
  return text;
}

// The builder-side counterpart, as the test expects the text to map. "porta" on instrument 1
// becomes 0x81, and "noporta" on 0 becomes 0x40. "--- 33" becomes note 0 with 33. "sound 10 +0 +12
// loop 2" becomes 0xE2, 10, 0, 12, 0xE0, 2, and the slide of -2 becomes the byte 0xFE.
kit::ModuleDesc handWrittenDesc() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps = {{{{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, 6}};
  m.patterns = {{{note("C-2"), 0}, {}, {note("E-2"), 0x81}, {0, 33}}, {{note("A-1"), 0x40}}};
  m.freqSeqs = {{0xE2, 10, 0, 12, 0xE0, 2}};
  m.volSeqs = {{.speed = 1,
                .freqSeq = 0,
                .vibSpeed = 2,
                .vibDepth = 3,
                .vibDelay = 4,
                .data = {64, 0xE8, 3, 0xEA, 0xFE, 8, 0xE1}}};
  m.samples[0].data = {1, 2, 3, 4, 5, 6, 7, 8};
  // The text's "60606060 a0a0a0a0" must build to this square wave.
  m.waveforms = {kit::squareWave(8)};
  return m;
}

TEST(TextBuild, HandWrittenTextGivesTheBuilderModule) {
  const text::BuildResult built = text::buildModule(handWritten());
  ASSERT_TRUE(built.ok) << text::describe(built.error);
  EXPECT_EQ(built.bytes, kit::build(handWrittenDesc()));
}

TEST(TextBuild, EmptyTextAndBareModule) {
  // Empty text fails, while a module line alone succeeds and yields only the 100-byte header.
  EXPECT_FALSE(text::buildModule("").ok);
  // A module line alone: the header and nothing else.
  const text::BuildResult bare = text::buildModule("module SMOD\n");
  ASSERT_TRUE(bare.ok);
  ASSERT_EQ(bare.bytes.size(), 100u);
  EXPECT_EQ(std::string(bare.bytes.begin(), bare.bytes.begin() + 4), "SMOD");
}

// Reads the whole file; a file that cannot be opened gives an empty vector, which the caller's
// ASSERT_FALSE catches.
std::vector<uint8_t> readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Changing the note of one row in a dump changes that row's note byte and
// nothing else.
TEST(TextBuild, EditingOneNoteChangesOneByte) {
  const std::vector<uint8_t> module =
      readFile(std::filesystem::path(FCREPLAY_SOURCE_DIR) / "examples/music/dawnpatrol.fc");
  ASSERT_FALSE(module.empty());
  std::istringstream in(text::dumpModule(module));
  std::string line, edited;
  int pattern = -1, row = -1, editedPattern = -1, editedRow = -1, count = 0;
  uint8_t newNote = 0;
  while (std::getline(in, line)) {
    // A pattern header restarts the row count, so the first row line after it brings row to 0.
    if (line.rfind("pattern ", 0) == 0) {
      pattern = std::stoi(line.substr(8));
      row = -1;
    } else if (pattern >= 0 && line.size() > 8 && line[4] == ':') {
      ++row;
      // The tenth note of the song, one semitone up.
      const std::string name = line.substr(6, 3);
      // Only lines whose three characters parseNoteName accepts are counted toward the tenth note.
      if (auto index = text::parseNoteName(name); index && ++count == 10) {
        newNote = uint8_t(*index + 1);
        line.replace(6, 3, text::noteName(newNote));
        editedPattern = pattern;
        editedRow = row;
      }
    } else if (line.rfind("freqseqs", 0) == 0) {
      pattern = -1;
    }
    edited += line + "\n";
  }
  ASSERT_GE(editedPattern, 0);
  const text::BuildResult built = text::buildModule(edited);
  ASSERT_TRUE(built.ok) << text::describe(built.error);
  ASSERT_EQ(built.bytes.size(), module.size());
  // The pattern data offset is the big-endian 32-bit value in bytes 8 to 11. Each pattern is 64
  // bytes of two-byte rows with the note first, so row 3 of pattern 2 lies at patterns + 128 + 6.
  const uint32_t patterns = uint32_t(module[8]) << 24 | uint32_t(module[9]) << 16 |
                            uint32_t(module[10]) << 8 | module[11];
  const size_t at = patterns + 64 * size_t(editedPattern) + 2 * size_t(editedRow);
  std::vector<size_t> differences;
  for (size_t i = 0; i < module.size(); ++i)
    if (built.bytes[i] != module[i])
      differences.push_back(i);
  // A single differing byte, at the computed offset, shows that dumping and rebuilding reproduces
  // every other byte.
  ASSERT_EQ(differences, std::vector<size_t>{at});
  EXPECT_EQ(built.bytes[at], newNote);
}

// One mistake: a line of handWritten() is replaced, or deleted when the replacement is empty, and
// the error must then name errorLine at the column where token begins.
struct ErrorCase {
  const char *name;
  std::string find;      // a line of the hand-written text
  std::string replace;   // what it becomes (may be several lines)
  std::string errorLine; // the line of the edited text that the error names
  std::string token;     // the column is where this begins in it; "$": the end
  std::string message;   // a part of the message
};

TEST(TextBuild, MistakesAreReportedAtTheirLineAndColumn) {
  // The error does not always fall on the edited line. Deleting "A-1 0 noporta" leaves pattern 1
  // with 31 rows, reported on its "pattern 1" line at column 1. Putting "sample 5" in place of
  // "sample 2" makes the untouched "sample 3" line the wrong one. A missing step value is reported
  // just past the line end.
  const std::vector<ErrorCase> cases = {
      {"unknown frequency command", "  00: sound 10 +0 +12 loop 2", "  00: sound 10 +0 +12 lop 2",
       "  00: sound 10 +0 +12 lop 2", "lop", "unknown command 'lop'"},
      {"unknown volume command", "  05: 64 sustain 3 slide -2 8 end",
       "  05: 64 hold 3 slide -2 8 end", "  05: 64 hold 3 slide -2 8 end", "hold",
       "unknown command 'hold' in a volume sequence"},
      {"pattern number out of range", "  000: 0 +0 +0 | 1 +0 +0 | 0 +0 +0 | 1 +0 +0 | 6",
       "  000: 0 +0 +0 | 300 +0 +0 | 0 +0 +0 | 1 +0 +0 | 6",
       "  000: 0 +0 +0 | 300 +0 +0 | 0 +0 +0 | 1 +0 +0 | 6", "300",
       "pattern number 300 is out of range: 0 to 255"},
      {"transpose out of range", "  000: 0 +0 +0 | 1 +0 +0 | 0 +0 +0 | 1 +0 +0 | 6",
       "  000: 0 +0 +0 | 1 +0 +0 | 0 -129 +0 | 1 +0 +0 | 6",
       "  000: 0 +0 +0 | 1 +0 +0 | 0 -129 +0 | 1 +0 +0 | 6", "-129",
       "transpose -129 is out of range: -128 to 127"},
      {"step with a value missing", "  000: 0 +0 +0 | 1 +0 +0 | 0 +0 +0 | 1 +0 +0 | 6",
       "  000: 0 +0 +0 | 1 +0 +0 | 0 +0 +0 | 1 +0 +0",
       "  000: 0 +0 +0 | 1 +0 +0 | 0 +0 +0 | 1 +0 +0", "$", "13 values; this line has 12"},
      {"instrument out of range", "  02: E-2 1 porta", "  02: E-2 64 porta", "  02: E-2 64 porta",
       "64", "instrument 64 is out of range: 0 to 63"},
      {"transpose byte out of range", "  00: sound 10 +0 +12 loop 2",
       "  00: sound 10 +0 +200 loop 2", "  00: sound 10 +0 +200 loop 2", "+200",
       "transpose 200 is out of range: 0 to 127"},
      {"sound number out of range", "  00: sound 10 +0 +12 loop 2", "  00: sound 256 +0 +12 loop 2",
       "  00: sound 256 +0 +12 loop 2", "256", "sound number 256 is out of range: 0 to 255"},
      {"volume that is a command byte", "  05: 64 sustain 3 slide -2 8 end",
       "  05: 225 sustain 3 slide -2 8 end", "  05: 225 sustain 3 slide -2 8 end", "225",
       "volume 225 is the byte of the end command"},
      {"slide speed out of range", "  05: 64 sustain 3 slide -2 8 end",
       "  05: 64 sustain 3 slide -200 8 end", "  05: 64 sustain 3 slide -200 8 end", "-200",
       "slide speed -200 is out of range: -128 to 127"},
      {"too few rows", "  A-1 0 noporta", "", "pattern 1", "",
       "pattern 1 has 31 rows; a pattern has 32"},
      {"too many rows", "  31: ---", "  31: ---\n  32: ---", "  32: ---",
       "32:", "pattern 0 already has 32 rows"},
      {"row label out of step", "  01: ---", "  05: ---", "  05: ---",
       "05:", "the label says 05, but this line starts at row 1"},
      {"not a note", "  00: C-2 0", "  00: H-2 0", "  00: H-2 0", "H-2", "'H-2' is not a note"},
      {"C#6 in an FC14 pattern", "  00: C-2 0", "  00: C#6 0", "  00: C#6 0", "C#6",
       "in an FC14 module the byte of C#6 (0x49) ends the pattern"},
      {"command where a transpose is read", "  00: sound 10 +0 +12 loop 2", "  00: sound 10 loop 2",
       "  00: sound 10 loop 2", "loop", "after 'sound' comes the transpose byte of its tick"},
      {"sound at the end of a sequence", "  00: sound 10 +0 +12 loop 2", "  00: sound 10",
       "  00: sound 10", "sound", "'sound' is followed by the transpose byte of its tick"},
      {"fixed note that is a command byte", "  00: sound 10 +0 +12 loop 2", "  00: =C#8",
       "  00: =C#8", "=C#8", "'=C#8' is the byte of the end command here"},
      {"vibrato without its depth", "volseq 0  speed 1  freqseq 0  vibrato 2 3  delay 4",
       "volseq 0  speed 1  freqseq 0  vibrato 2", "volseq 0  speed 1  freqseq 0  vibrato 2", "2",
       "missing value: vibrato SPEED DEPTH"},
      {"unknown header field", "module FC14", "module FC14\nheader\n  patern-offset 5",
       "  patern-offset 5", "patern-offset", "unknown header field 'patern-offset'"},
      {"second patterns section", "samples", "patterns", "patterns", "patterns",
       "a module has one patterns section"},
      {"odd sample data", "  0000: 01 02 03 04 05 06 07 08", "  0000: 01 02 03 04 05 06 07",
       "  0000: 01 02 03 04 05 06 07", "0000:", "sample 0 has 7 bytes of data"},
      {"sample length that its data contradicts", "sample 0  repeat 0 1",
       "sample 0  length 5  repeat 0 1", "sample 0  length 5  repeat 0 1", "sample",
       "sample 0 is given a length of 5 words, but its data is 4 words long"},
      {"bad hex byte", "  0000: 01 02 03 04 05 06 07 08", "  0000: 01 02 0g 04 05 06 07 08",
       "  0000: 01 02 0g 04 05 06 07 08", "0g", "'0g' is not hex bytes"},
      {"samples out of order", "sample 2", "sample 5", "sample 3", "3",
       "sample 3 cannot follow sample 5"},
      {"waveforms in an SMOD module", "module FC14", "module SMOD", "waveforms", "waveforms",
       "SMOD modules carry no waveforms"},
      {"later format", "# fcreplay module text, format 1", "# fcreplay module text, format 2",
       "# fcreplay module text, format 2", "2", "this text is in format 2"},
      {"no module line", "module FC14", "modul FC14", "modul FC14", "modul",
       "the text must begin with 'module FC14' or 'module SMOD'"},
  };
  const std::string base = handWritten();
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Including the newline makes the match end where a line ends; find takes the first such
    // place.
    const size_t at = base.find(c.find + "\n");
    ASSERT_NE(at, std::string::npos) << c.find;
    std::string edited = base;
    // An empty replacement erases the line together with its newline, so no blank line is left
    // behind.
    if (c.replace.empty())
      edited.erase(at, c.find.size() + 1);
    else
      edited.replace(at, c.find.size(), c.replace);
    // Where the error should be: the line of the edited text, and the column
    // of the token in it.
    // (the one nearest to the edit where the same line comes more than once).
    const auto editLine = uint32_t(std::count(edited.begin(), edited.begin() + long(at), '\n') + 1);
    std::istringstream in(edited);
    std::string line;
    uint32_t number = 0, expectedLine = 0;
    while (std::getline(in, line)) {
      ++number;
      auto distance = [&](uint32_t n) { return n > editLine ? n - editLine : editLine - n; };
      if (line == c.errorLine && (expectedLine == 0 || distance(number) < distance(expectedLine)))
        expectedLine = number;
    }
    ASSERT_NE(expectedLine, 0u) << c.errorLine;
    // Columns are 1-based: 1 for an empty token and one past the line length for "$". Otherwise
    // the first occurrence of token plus one, so "lop" in "  00: sound 10 +0 +12 lop 2" starts at
    // index 22, giving column 23.
    const uint32_t expectedColumn = c.token.empty()  ? 1
                                    : c.token == "$" ? uint32_t(c.errorLine.size() + 1)
                                                     : uint32_t(c.errorLine.find(c.token) + 1);
    const text::BuildResult built = text::buildModule(edited);
    ASSERT_FALSE(built.ok);
    // A failed build returns no bytes at all, not a partial module.
    EXPECT_TRUE(built.bytes.empty());
    EXPECT_EQ(built.error.line, expectedLine) << built.error.message;
    EXPECT_EQ(built.error.column, expectedColumn) << built.error.message;
    // The message need only contain the expected part, so the wording around it may change.
    EXPECT_NE(built.error.message.find(c.message), std::string::npos) << built.error.message;
  }
}

} // namespace
