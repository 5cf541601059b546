// The 47 built-in waveforms that SMOD modules play (1344 bytes).
#pragma once

#include <cstdint>

namespace fcreplay {

struct smodWaveformEntry {
  uint16_t offset;       // bytes from the start of smodWaveformData
  uint16_t length;       // words
  uint16_t repeatOffset; // bytes
  uint16_t repeatLength; // words
};

inline constexpr uint32_t smodWaveformBytes = 1344;

extern const int8_t smodWaveformData[smodWaveformBytes];
extern const smodWaveformEntry smodWaveformDirectory[47];

} // namespace fcreplay
