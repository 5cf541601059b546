// The one place where the golden hash test meets the library's API: renders a
// module file's bytes with given settings. Only this file follows the API when
// it changes; the hashes stay.
#pragma once

#include <cstdint>
#include <vector>

namespace fcreplay::golden {

struct Settings {
  uint32_t startStep = 0; // the engine's own start step (speed byte of that step)
  unsigned muteMask = 0;
  int stereo = 100;
  int volume = 100;
};

// Renders `frames` frames of the module held in `file` (the bytes of a module
// file) in one-second requests.
std::vector<int16_t> render(const std::vector<uint8_t> &file, const Settings &settings,
                            uint64_t frames);

// Frames in the first `passes` passes of the song.
uint64_t passFrames(const std::vector<uint8_t> &file, uint32_t passes);

} // namespace fcreplay::golden
