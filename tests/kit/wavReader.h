// A small reader of the WAV files the program writes: the format, the sound
// data and the loops of a `smpl` chunk, found by walking the RIFF chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fcreplay::kit {

struct WavLoopPoint {
  uint32_t first = 0;     // first frame of the loop
  uint32_t last = 0;      // last frame of the loop (inclusive)
  uint32_t type = 0;      // 0: forward
  uint32_t playCount = 0; // 0: for ever
};

struct WavFile {
  bool valid = false;
  std::string error;
  uint16_t format = 0; // 1: integer PCM
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> data; // the data chunk's bytes
  bool hasSmpl = false;
  uint32_t samplePeriod = 0; // nanoseconds
  uint32_t unityNote = 0;
  std::vector<WavLoopPoint> loops;
  std::vector<std::string> chunks; // chunk ids in file order
};

WavFile readWav(const std::vector<uint8_t> &bytes);
WavFile readWavFile(const std::string &path);

// 16-bit data as samples (little-endian); 24-bit data that hold 16-bit
// samples × 256 as those samples (a sample with a low byte reads -32768).
std::vector<int16_t> wavSamples16(const WavFile &wav);

} // namespace fcreplay::kit
