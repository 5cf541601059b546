// The module text form held in memory: what the reader makes of a text, what
// the disassembler makes of a module's bytes, and what the assembler lays out
// and the writer prints. Everything is kept as the bytes it stands for; how
// those bytes are shown is the writer's business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fcreplay::text {

// Where an element stands in the text (1-based; 0 for elements that the
// disassembler made).
struct Place {
  uint32_t line = 0;
  uint32_t column = 0;
};

// Header fields after the tag, in the order in which the header holds them
// (offsets 4, 8, ..., 36). A field without a value is derived from the
// sections when the module is built.
enum HeaderField : int {
  trackTableLength,
  patternOffset,
  patternLength,
  freqSeqOffset,
  freqSeqLength,
  volSeqOffset,
  volSeqLength,
  sampleOffset,
  waveformOffset,
  headerFieldCount
};

// Names of the header fields in the text, in HeaderField order.
inline constexpr const char *headerFieldNames[headerFieldCount] = {
    "track-table-length", "pattern-offset", "pattern-length", "freqseq-offset", "freqseq-length",
    "volseq-offset",      "volseq-length",  "sample-offset",  "waveform-offset"};

struct Sample {
  Place place;                    // the "sample N" line
  bool listed = false;            // a sample that is not listed is all zero
  std::optional<uint16_t> length; // descriptor length in words, when given
  uint16_t repeatOffset = 0;      // bytes
  uint16_t repeatLength = 0;      // words
  bool hasData = false;           // the data lies in the samples section
  std::vector<uint8_t> data;      // the sample's bytes (a pack in full)
  Place dataPlace;
  // FC14: the bytes after a non-empty sample; nothing means 00 00. Fewer than
  // two bytes: the file (or the section) ends inside them.
  std::optional<std::vector<uint8_t>> gap;
  Place gapPlace;
};

struct Waveform {
  Place place;
  bool listed = false;
  std::optional<uint8_t> length; // words, when given
  bool hasData = false;
  std::vector<uint8_t> data;
  Place dataPlace;
};

enum class SectionKind { tracks, patterns, freqSeqs, volSeqs, samples, waveforms, raw };

struct Section {
  SectionKind kind = SectionKind::raw;
  Place place;
  // Track steps (13 bytes each), patterns (64 bytes), sequences (up to 64
  // bytes; the rest is end commands) or, for a raw section, one block.
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<Place> blockPlaces;
};

struct Document {
  bool fc14 = true;
  Place modulePlace;
  std::array<std::optional<uint32_t>, headerFieldCount> fields{};
  std::array<Place, headerFieldCount> fieldPlaces{};
  // The file ends inside the header after this many bytes.
  std::optional<uint32_t> fileSize;
  Place fileSizePlace;
  std::array<Sample, 10> samples{};
  std::array<Waveform, 80> waveforms{};
  std::vector<Section> sections; // in the order of their bytes in the file
};

// Thrown by the reader and the assembler; turned into a BuildError.
struct TextError {
  Place place;
  std::string message;
};

} // namespace fcreplay::text
