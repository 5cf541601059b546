// Byte access to the module image by 32-bit image offset, for the replay
// engine. Every read goes through the checked views, so an offset outside the
// image (including one that wrapped past 2^31) reads 0.
#pragma once

#include <cstdint>

#include "module/module.h"

namespace fcreplay {

inline uint8_t imageByte(uint32_t offset) { return moduleBytes[static_cast<int>(offset)]; }

inline int8_t imageSigned(uint32_t offset) { return moduleSigned[static_cast<int>(offset)]; }

} // namespace fcreplay
