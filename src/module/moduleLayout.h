// The layout of a module's header, read through any byte source: the engine
// reads through its checked views of the image it plays, the module details
// and the damage check through a bounded view of the file's bytes. One reader
// serves all of them, so the rules (big-endian fields, the sample descriptors
// and the word that follows every non-empty FC14 sample, the pack tag, the
// FC14 pattern end) are written once.
#pragma once

#include <cstdint>
#include <span>

#include "module/format.h"

namespace fcreplay {

struct sampleDescriptor {
  uint16_t length = 0;       // words
  uint16_t repeatOffset = 0; // bytes
  uint16_t repeatLength = 0; // words
};

// Bytes that sample data of `length` words takes up in the sample section: an
// FC14 sample that is not empty is followed by a word that belongs to no
// sample. 32-bit, wrapping like the engine's offset arithmetic.
inline uint32_t sampleSpan(bool fc14, uint16_t length) {
  return 2 * uint32_t(length) + (fc14 && length != 0 ? 2u : 0u);
}

// `ByteAt` is a callable uint8_t(uint32_t offset) that yields 0 outside the
// bytes it reads.
template <typename ByteAt> struct layoutReader {
  ByteAt byteAt;

  uint16_t be16(uint32_t offset) const {
    return static_cast<uint16_t>(byteAt(offset) << 8 | byteAt(offset + 1));
  }
  uint32_t be32(uint32_t offset) const {
    return uint32_t(byteAt(offset)) << 24 | uint32_t(byteAt(offset + 1)) << 16 |
           uint32_t(byteAt(offset + 2)) << 8 | uint32_t(byteAt(offset + 3));
  }
  // Compares the bytes at `offset` with a 4-byte tag one by one, stopping at
  // the first mismatch.
  bool tagAt(uint32_t offset, const uint8_t (&tag)[4]) const {
    for (uint32_t i = 0; i < 4; ++i)
      if (byteAt(offset + i) != tag[i])
        return false;
    return true;
  }
  // A tag at offset 0 followed by a 0 byte at offset 4.
  bool recognise(const uint8_t (&tag)[4]) const { return tagAt(0, tag) && byteAt(4) == 0; }
  // Descriptor of sample i (0-9).
  sampleDescriptor sample(uint32_t i) const {
    const uint32_t d = hdrSampleDescriptors + sampleDescriptorSize * i;
    return {be16(d), be16(d + 2), be16(d + 4)};
  }
  // Whether the pattern row at image offset `row` (at `patternPos` bytes into
  // its pattern) is past the pattern's end: after 32 rows, or at an FC14 end
  // marker.
  bool patternEnded(bool fc14, uint32_t row, uint16_t patternPos) const {
    return patternPos == patternSize || (fc14 && byteAt(row) == fc14PatternEnd);
  }
};

template <typename ByteAt> layoutReader(ByteAt) -> layoutReader<ByteAt>;

// A reader of a plain byte range: bytes at or past its end read as 0.
inline auto boundedReader(std::span<const uint8_t> bytes) {
  return layoutReader{[bytes](uint32_t offset) -> uint8_t {
    return offset < bytes.size() ? bytes[offset] : uint8_t(0);
  }};
}

} // namespace fcreplay
