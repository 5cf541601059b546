// The blocks of a render into files: the mix, in 16 bits or, for 24-bit and
// float files, as the player's float render, and with --stems the four
// channels beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/common/options.h"
#include "cli/files/writer.h"
#include "cli/render/loopFile.h"
#include "cli/render/stemFiles.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

// Opens the file writers of one render, as single renders and batches alike
// set them from the options: the mix's writer for `output` (a target checked
// before) with the module's title, the encoders' settings, the samples,
// `comments` (the mix's own, such as ReplayGain) and the loop of
// --loop-file, and with --stems the channel files beside it. "" or why
// not; on a failure none of them is left.
std::string openFileWriters(AudioWriter &writer, StemFiles &stems, const OutputTarget &target,
                            const std::string &output, const std::string &module,
                            const Options &options, uint64_t total, Comments comments,
                            const LoopFileSettings &looped);

class FileBlocks {
public:
  FileBlocks(const Options &options, uint32_t blockFrames);
  FileBlocks(const FileBlocks &) = delete;
  FileBlocks &operator=(const FileBlocks &) = delete;

  // Renders the next `count` frames (at most blockFrames) of `player`.
  void render(Player &player, uint32_t count);
  // Fades them as frames [done, done + count) of `total`, the last `fade`
  // fading out, and writes them: the mix to `writer`, the channels to
  // `stemFiles` with --stems. An error message, or "".
  std::string write(AudioWriter &writer, StemFiles &stemFiles, uint32_t count, uint64_t done,
                    uint64_t total, uint64_t fade);

private:
  bool wide_;
  bool stems_;
  std::vector<int16_t> mix_;
  std::vector<float> mixFloats_;
  std::vector<int16_t> channels_;
  std::vector<float> channelFloats_;
  // Each channel's part of its buffer; null when the buffer is not used.
  int16_t *channel_[4] = {};
  float *channelFloat_[4] = {};
};

} // namespace fcreplay::cli
