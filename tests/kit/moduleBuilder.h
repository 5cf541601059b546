// Composes SMOD and FC14 module images from a readable description, filling
// in every offset and length itself. Used by the tests, the fuzz corpus and
// the demo music.
//
//   kit::ModuleDesc m;
//   m.variant = kit::Variant::fc14;
//   m.steps = {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 6}};
//   m.patterns = {kit::pattern({{kit::note("C-3"), 0}, {}, ...})};
//   m.freqSeqs = {{0xE2, 10, 0, 0xE1}};
//   m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
//   m.waveforms = {kit::squareWave(16)};
//   std::vector<uint8_t> image = kit::build(m);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fcreplay::kit {

enum class Variant { smod, fc14 };

struct Column {
  uint8_t pattern = 0;
  int8_t transpose = 0;
  int8_t soundTranspose = 0;
};

struct TrackStep {
  std::array<Column, 4> columns{};
  uint8_t speed = 0; // 0 keeps the speed in force
};

struct Row {
  uint8_t note = 0; // 0: no note; FC14 0x49: pattern end
  uint8_t info = 0; // bits 0-5 volume sequence, 6 portamento off, 7 on
};

// Up to 32 rows; missing rows are empty (0, 0).
using Pattern = std::vector<Row>;

struct VolumeSequence {
  uint8_t speed = 1;
  uint8_t freqSeq = 0;
  uint8_t vibSpeed = 0;
  uint8_t vibDepth = 0;
  uint8_t vibDelay = 0;
  std::vector<uint8_t> data; // volumes and commands; padded with 0xE1
};

struct PackEntry {
  std::vector<int8_t> data;  // padded to an even length
  uint16_t repeatOffset = 0; // bytes
  uint16_t repeatLength = 1; // words
};

struct Sample {
  std::vector<int8_t> data;  // padded to an even length
  uint16_t repeatOffset = 0; // bytes
  uint16_t repeatLength = 1; // words; 1 = one-shot
  // When not empty, the sample is a pack ("SSMP", 20 entries, data area)
  // and `data` is ignored.
  std::vector<PackEntry> pack;
  // Descriptor values written instead of the computed ones (crafted modules).
  std::optional<uint16_t> lengthOverride;
};

// Header fields written instead of the computed ones (crafted modules).
struct HeaderOverrides {
  std::optional<uint32_t> trackTableLength, patternOffset, patternLength, freqSeqOffset,
      freqSeqLength, volSeqOffset, volSeqLength, sampleDataOffset, waveDataOffset;
  std::array<std::optional<uint8_t>, 80> waveLengths{};
};

struct ModuleDesc {
  Variant variant = Variant::fc14;
  std::vector<TrackStep> steps;
  std::vector<Pattern> patterns;
  std::vector<std::vector<uint8_t>> freqSeqs; // padded with 0xE1 to 64
  std::vector<VolumeSequence> volSeqs;
  std::array<Sample, 10> samples{};           // empty data: length 0
  std::vector<std::vector<int8_t>> waveforms; // FC14 only, up to 80
  HeaderOverrides overrides;
  std::vector<uint8_t> trailer; // bytes appended after everything else
  // When set, zero bytes are inserted before the sample data so that it
  // starts at this image offset (which must not lie before the end of the
  // volume sequences).
  std::optional<uint32_t> sampleDataAt;
};

// Where build() put each section (image offsets).
struct Layout {
  uint32_t trackTable = 0, patterns = 0, freqSeqs = 0, volSeqs = 0, sampleData = 0, waveData = 0,
           end = 0;
  std::array<uint32_t, 10> sampleOffset{};
  std::array<uint32_t, 80> waveOffset{};
};

std::vector<uint8_t> build(const ModuleDesc &desc, Layout *layout = nullptr);

// Note byte for a name such as "C-0", "F#2", "A-3": octave × 12 + semitone,
// so "C-0" is note 0 (period table index 0, period 1712) and "C-1" is 12.
uint8_t note(const std::string &name);

// Waveform helpers (signed 8-bit).
std::vector<int8_t> squareWave(size_t bytes, int8_t high = 96);
std::vector<int8_t> sawWave(size_t bytes);
std::vector<int8_t> triangleWave(size_t bytes);
std::vector<int8_t> sineWave(size_t bytes, int amplitude = 120);
std::vector<int8_t> noise(size_t bytes, uint32_t seed = 1);

// Image with 8 spare bytes at its end, as the file loader hands it to fcInit.
std::vector<uint8_t> withSpare(std::vector<uint8_t> image);

} // namespace fcreplay::kit
