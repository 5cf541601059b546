// Bounded reads of a module image held by the library (the copy of the image
// as it was loaded): bytes at or past `size` read as 0.
#pragma once

#include <cstdint>

namespace fcreplay {

inline uint8_t byteAt(const uint8_t *image, uint32_t size, uint32_t offset) {
  return offset < size ? image[offset] : 0;
}

inline uint32_t be32(const uint8_t *image, uint32_t size, uint32_t offset) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i)
    value = value << 8 | (offset + i < size ? image[offset + i] : 0u);
  return value;
}

inline uint16_t be16(const uint8_t *image, uint32_t size, uint32_t offset) {
  return static_cast<uint16_t>(be32(image, size, offset) >> 16);
}

} // namespace fcreplay
