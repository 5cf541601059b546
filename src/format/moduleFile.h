// The byte layout of a Future Composer module file and of its sample pack:
// constants only, the one description that the library's module layer and the
// program's text form and pattern view both read. It sits beneath both and
// includes nothing of either, so the program can share it without reaching
// into the library's internals. All multi-byte fields are big-endian.
#pragma once

#include <cstdint>

namespace fcreplay {

// Header field offsets.
inline constexpr uint32_t hdrTag = 0;
inline constexpr uint32_t hdrTrackTableLength = 4;
inline constexpr uint32_t hdrPatternOffset = 8;
inline constexpr uint32_t hdrPatternLength = 12;
inline constexpr uint32_t hdrFreqSeqOffset = 16;
inline constexpr uint32_t hdrFreqSeqLength = 20;
inline constexpr uint32_t hdrVolSeqOffset = 24;
inline constexpr uint32_t hdrVolSeqLength = 28;
inline constexpr uint32_t hdrSampleDataOffset = 32;
inline constexpr uint32_t hdrWaveDataOffset = 36;
inline constexpr uint32_t hdrSampleDescriptors = 40;
inline constexpr uint32_t hdrWaveLengths = 100; // FC14 only

// Where the track table starts: also the size of each variant's header.
inline constexpr uint32_t smodTrackTableStart = 100;
inline constexpr uint32_t fc14TrackTableStart = 180;

inline constexpr uint32_t sampleCount = 10;
inline constexpr uint32_t sampleDescriptorSize = 6;
inline constexpr uint32_t fc14WaveformCount = 80;
inline constexpr uint32_t smodWaveformCount = 47;
inline constexpr uint32_t slotCount = 90;
inline constexpr uint32_t firstWaveformSlot = 10; // sound number of waveform 0

inline constexpr uint32_t trackStepSize = 13;
// Each track step names a pattern for each of the four channels, 3 bytes apart.
inline constexpr uint32_t trackChannels = 4;
inline constexpr uint32_t trackChannelBytes = 3;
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

} // namespace fcreplay
