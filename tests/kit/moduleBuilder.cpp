/*
 * Turns a ModuleDesc into module bytes. It zero-fills a fixed header (100 bytes for SMOD, 180 for
 * FC14), then appends the track table, 64-byte pattern and sequence blocks, samples, FC14
 * waveforms and the trailer. Big-endian section offsets and lengths go into the header last, once
 * every position is known. HeaderOverrides and lengthOverride replace computed header values so
 * tests can craft damaged modules, and Layout reports where each section landed. Note names and
 * simple waveform generators feed the descriptions.
 */
#include "kit/moduleBuilder.h"

#include <cmath>
#include <stdexcept>

namespace fcreplay::kit {
namespace {

// Grows the vector as needed, so header fields can be written before or after the content.
void put8(std::vector<uint8_t> &out, uint32_t at, uint8_t v) {
  if (out.size() < at + 1)
    out.resize(at + 1);
  out[at] = v;
}
void put16(std::vector<uint8_t> &out, uint32_t at, uint16_t v) {
  put8(out, at, uint8_t(v >> 8));
  put8(out, at + 1, uint8_t(v));
}
// Big-endian: 0x12345678 is written as 12 34 56 78.
void put32(std::vector<uint8_t> &out, uint32_t at, uint32_t v) {
  put16(out, at, uint16_t(v >> 16));
  put16(out, at + 2, uint16_t(v));
}
void append(std::vector<uint8_t> &out, const std::vector<int8_t> &bytes) {
  for (int8_t b : bytes)
    out.push_back(uint8_t(b));
}
// Lengths are stored in 16-bit words, so an odd byte count gets a zero byte appended.
std::vector<int8_t> even(std::vector<int8_t> bytes) {
  if (bytes.size() % 2)
    bytes.push_back(0);
  return bytes;
}

// "SSMP", 20 entries of 16 bytes, then the entries' data one after another.
std::vector<int8_t> packBytes(const std::vector<PackEntry> &entries) {
  if (entries.size() > 20)
    throw std::invalid_argument("a sample pack holds at most 20 entries");
  std::vector<uint8_t> out = {'S', 'S', 'M', 'P'};
  // The table is 4 + 20 × 16 = 324 bytes and starts zeroed, so unused entries stay all zero.
  out.resize(4 + 320, 0);
  std::vector<uint8_t> area;
  for (size_t k = 0; k < entries.size(); ++k) {
    std::vector<int8_t> data = even(entries[k].data);
    uint32_t e = 4 + 16 * uint32_t(k);
    // The offset counts from the start of the data area that follows the table. For data of 100
    // and 64 bytes the offsets are 0 and 100, and the lengths 50 and 32 words.
    put32(out, e, uint32_t(area.size()));
    put16(out, e + 4, uint16_t(data.size() / 2));
    put16(out, e + 6, entries[k].repeatOffset);
    put16(out, e + 8, entries[k].repeatLength);
    append(area, data);
  }
  out.insert(out.end(), area.begin(), area.end());
  return std::vector<int8_t>(out.begin(), out.end());
}

} // namespace

std::vector<uint8_t> build(const ModuleDesc &desc, Layout *layoutOut) {
  const bool fc14 = desc.variant == Variant::fc14;
  const HeaderOverrides &ov = desc.overrides;
  Layout layout;
  // In FC14 the bytes from 100 to 179 hold the 80 waveform length bytes.
  std::vector<uint8_t> out(fc14 ? 180 : 100, 0);
  const char *tag = fc14 ? "FC14" : "SMOD";
  for (int i = 0; i < 4; ++i)
    out[i] = uint8_t(tag[i]);

  // Track table.
  layout.trackTable = uint32_t(out.size());
  for (const TrackStep &s : desc.steps) {
    for (const Column &c : s.columns) {
      // Each column takes three bytes, and the step's speed byte follows its columns.
      out.push_back(c.pattern);
      // A negative transpose is stored in two's complement: -12 becomes 0xF4.
      out.push_back(uint8_t(c.transpose));
      out.push_back(uint8_t(c.soundTranspose));
    }
    out.push_back(s.speed);
  }
  const uint32_t trackLength = uint32_t(out.size()) - layout.trackTable;

  // Patterns.
  layout.patterns = uint32_t(out.size());
  for (const Pattern &p : desc.patterns) {
    if (p.size() > 32)
      throw std::invalid_argument("a pattern holds at most 32 rows");
    // Every pattern takes 32 rows of 2 bytes each, with missing rows zeroed, so 64 bytes per
    // pattern matches the length written at offset 12.
    for (size_t r = 0; r < 32; ++r) {
      Row row = r < p.size() ? p[r] : Row{};
      out.push_back(row.note);
      out.push_back(row.info);
    }
  }

  // Frequency sequences.
  layout.freqSeqs = uint32_t(out.size());
  for (const auto &f : desc.freqSeqs) {
    if (f.size() > 64)
      throw std::invalid_argument("a frequency sequence holds at most 64 bytes");
    std::vector<uint8_t> block(f);
    // Unused bytes of the 64-byte block are filled with 0xE1.
    block.resize(64, 0xE1);
    out.insert(out.end(), block.begin(), block.end());
  }

  // Volume sequences.
  layout.volSeqs = uint32_t(out.size());
  for (const VolumeSequence &v : desc.volSeqs) {
    if (v.data.size() > 59)
      throw std::invalid_argument("a volume sequence holds at most 59 data bytes");
    // Five parameter bytes plus at most 59 data bytes make one 64-byte block.
    std::vector<uint8_t> block = {v.speed, v.freqSeq, v.vibSpeed, v.vibDepth, v.vibDelay};
    block.insert(block.end(), v.data.begin(), v.data.end());
    block.resize(64, 0xE1);
    out.insert(out.end(), block.begin(), block.end());
  }

  // Samples: SMOD back to back; FC14 with two spare bytes after every
  // non-empty sample.
  if (desc.sampleDataAt) {
    if (*desc.sampleDataAt < out.size())
      throw std::invalid_argument("sampleDataAt lies before the end of the volume sequences");
    // Zero bytes fill the gap up to the requested sample data offset.
    out.resize(*desc.sampleDataAt, 0);
  }
  layout.sampleData = uint32_t(out.size());
  for (size_t i = 0; i < 10; ++i) {
    const Sample &s = desc.samples[i];
    // A non-empty pack replaces the sample's own data.
    std::vector<int8_t> data = s.pack.empty() ? even(s.data) : even(packBytes(s.pack));
    layout.sampleOffset[i] = uint32_t(out.size());
    // Sample headers are 6 bytes each from byte 40, so sample 9 ends at byte 99, just below offset
    // 100.
    uint32_t d = 40 + 6 * uint32_t(i);
    // Length in words: 64 bytes give 32.
    put16(out, d, s.lengthOverride ? *s.lengthOverride : uint16_t(data.size() / 2));
    put16(out, d + 2, s.repeatOffset);
    put16(out, d + 4, s.repeatLength);
    append(out, data);
    // An empty sample gets no spare bytes, so its offset equals that of the next sample.
    if (fc14 && !data.empty()) {
      out.push_back(0);
      out.push_back(0);
    }
  }

  // Waveforms (FC14).
  layout.waveData = uint32_t(out.size());
  if (fc14) {
    if (desc.waveforms.size() > 80)
      throw std::invalid_argument("an FC14 module holds at most 80 waveforms");
    for (size_t k = 0; k < desc.waveforms.size(); ++k) {
      std::vector<int8_t> w = even(desc.waveforms[k]);
      if (w.size() > 510)
        throw std::invalid_argument("a waveform holds at most 255 words");
      layout.waveOffset[k] = uint32_t(out.size());
      // The length byte counts words, hence the limit of 510 bytes above.
      out[100 + k] = uint8_t(w.size() / 2);
      append(out, w);
    }
    // Unused waveform slots point at the end of the waveform data.
    for (size_t k = desc.waveforms.size(); k < 80; ++k)
      layout.waveOffset[k] = uint32_t(out.size());
    // Applied after the built lengths, so an override wins.
    for (size_t k = 0; k < 80; ++k)
      if (ov.waveLengths[k])
        out[100 + k] = *ov.waveLengths[k];
  } else if (!desc.waveforms.empty()) {
    throw std::invalid_argument("SMOD modules carry no waveforms");
  }

  // The trailer follows every section and is counted in no header field.
  out.insert(out.end(), desc.trailer.begin(), desc.trailer.end());
  layout.end = uint32_t(out.size());

  // Each field takes its override when one is set, else the computed value.
  auto field = [&](uint32_t at, const std::optional<uint32_t> &o, uint32_t v) {
    put32(out, at, o ? *o : v);
  };
  field(4, ov.trackTableLength, trackLength);
  field(8, ov.patternOffset, layout.patterns);
  field(12, ov.patternLength, 64 * uint32_t(desc.patterns.size()));
  field(16, ov.freqSeqOffset, layout.freqSeqs);
  field(20, ov.freqSeqLength, 64 * uint32_t(desc.freqSeqs.size()));
  field(24, ov.volSeqOffset, layout.volSeqs);
  field(28, ov.volSeqLength, 64 * uint32_t(desc.volSeqs.size()));
  field(32, ov.sampleDataOffset, layout.sampleData);
  // Offset 36 lies in the FC14 header only.
  if (fc14)
    field(36, ov.waveDataOffset, layout.waveData);
  if (layoutOut)
    *layoutOut = layout;
  return out;
}

// Returns octave × 12 + semitone: "C-2" gives 24 and "A#3" gives 46. Names must be 3 characters
// with an octave digit from 0 to 9.
uint8_t note(const std::string &name) {
  static const char *names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                  "F#", "G-", "G#", "A-", "A#", "B-"};
  if (name.size() != 3 || name[2] < '0' || name[2] > '9')
    throw std::invalid_argument("bad note name: " + name);
  for (int i = 0; i < 12; ++i)
    if (name.compare(0, 2, names[i]) == 0)
      return uint8_t((name[2] - '0') * 12 + i);
  throw std::invalid_argument("bad note name: " + name);
}

// The first bytes / 2 bytes are high and the rest -high, so 5 bytes give 2 high and 3 low.
std::vector<int8_t> squareWave(size_t bytes, int8_t high) {
  std::vector<int8_t> w(bytes);
  for (size_t i = 0; i < bytes; ++i)
    w[i] = i < bytes / 2 ? high : int8_t(-high);
  return w;
}

// Rises from -128 in steps of 256 / bytes: 64 bytes run -128, -124, and so on up to 124.
std::vector<int8_t> sawWave(size_t bytes) {
  std::vector<int8_t> w(bytes);
  for (size_t i = 0; i < bytes; ++i)
    w[i] = int8_t(-128 + int(i * 256 / bytes));
  return w;
}

std::vector<int8_t> triangleWave(size_t bytes) {
  std::vector<int8_t> w(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    int phase = int(i * 512 / bytes); // 0..511
    // Phases 0 to 255 rise from -128 to 127, and phases 256 to 511 fall from 127 to -128.
    int v = phase < 256 ? phase - 128 : 383 - phase;
    w[i] = int8_t(v);
  }
  return w;
}

std::vector<int8_t> sineWave(size_t bytes, int amplitude) {
  std::vector<int8_t> w(bytes);
  for (size_t i = 0; i < bytes; ++i)
    w[i] = int8_t(std::lround(amplitude * std::sin(2 * M_PI * double(i) / double(bytes))));
  return w;
}

// A xorshift with shifts 13, 17 and 5. Seed 0 is replaced by 1 because a zero state stays zero,
// and each byte is the top 8 bits of the state.
std::vector<int8_t> noise(size_t bytes, uint32_t seed) {
  std::vector<int8_t> w(bytes);
  uint32_t x = seed ? seed : 1;
  for (size_t i = 0; i < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    w[i] = int8_t(x >> 24);
  }
  return w;
}

// Appends 8 zero bytes after the built image.
std::vector<uint8_t> withSpare(std::vector<uint8_t> image) {
  image.resize(image.size() + 8, 0);
  return image;
}

} // namespace fcreplay::kit
