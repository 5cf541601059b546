// The channel files of --stems: NAME.ch1.EXT to NAME.ch4.EXT beside a
// render's NAME.EXT, each channel as it sits in the mix (the player's
// renderStems), written with the mix's format, rate, samples and loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/common/options.h"
#include "cli/files/writer.h"

namespace fcreplay::cli {

// NAME.chN.EXT for channel j (0-3) of the output NAME.EXT; NAME.chN for a
// name without an extension.
std::string stemPath(const std::string &output, uint32_t channel);

class StemFiles {
public:
  // Checks and opens the four files for `total` frames, each writer set up
  // by `setup` first (encoding, comments, samples). "" or why not; on a
  // failure none of the four is left.
  std::string open(const std::string &output, const std::string &module, const Options &options,
                   uint64_t total, const std::function<void(AudioWriter &)> &setup);
  // Fades the channels as the mix was faded (`done` frames written before
  // these `count`, of `total`, the last `fade` fading out) and writes them.
  // In 16 bits the units that the fade's rounding takes from the channels'
  // sum go to the loudest channel, so that where the faded mix does not clip
  // the four still add up to it.
  std::string write(const int16_t *mix, int16_t *const stems[4], uint32_t count, uint64_t done,
                    uint64_t total, uint64_t fade);
  std::string write(float *const stems[4], uint32_t count, uint64_t done, uint64_t total,
                    uint64_t fade);
  std::string finish();
  void abandon();

private:
  AudioWriter writers_[4];
};

} // namespace fcreplay::cli
