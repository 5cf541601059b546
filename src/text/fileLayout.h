// The byte layout of a Future Composer module file, as the program's text
// form and pattern view read it (the library keeps its own knowledge of the
// format behind its public API). All multi-byte fields are big-endian.
#pragma once

#include <cstdint>

namespace fcreplay::text {

// Header fields.
inline constexpr uint32_t hdrTrackTableLength = 4;
inline constexpr uint32_t hdrPatternOffset = 8;
inline constexpr uint32_t hdrSampleDescriptors = 40;
inline constexpr uint32_t hdrWaveLengths = 100; // FC14 only

inline constexpr uint32_t smodTrackTableStart = 100; // also the size of the SMOD header
inline constexpr uint32_t fc14TrackTableStart = 180; // and of the FC14 header

inline constexpr uint32_t sampleCount = 10;
inline constexpr uint32_t sampleDescriptorSize = 6;
inline constexpr uint32_t fc14WaveformCount = 80;
inline constexpr uint32_t firstWaveformSlot = 10; // sound number of waveform 0

inline constexpr uint32_t trackStepSize = 13;
inline constexpr uint32_t patternSize = 64;
inline constexpr uint32_t sequenceSize = 64;
inline constexpr uint32_t volSeqHeadSize = 5;

inline constexpr uint8_t fc14PatternEnd = 0x49;

inline constexpr uint8_t smodTag[4] = {0x53, 0x4D, 0x4F, 0x44}; // "SMOD"
inline constexpr uint8_t fc14Tag[4] = {0x46, 0x43, 0x31, 0x34}; // "FC14"
inline constexpr uint8_t packTag[4] = {0x53, 0x53, 0x4D, 0x50}; // "SSMP"

// Sample pack: the tag, 20 entries of 16 bytes, then the data area.
inline constexpr uint32_t packDirectoryOffset = 4;
inline constexpr uint32_t packEntrySize = 16;
inline constexpr uint32_t packEntryCount = 20;
inline constexpr uint32_t packDataOffset = 4 + 320;

} // namespace fcreplay::text
