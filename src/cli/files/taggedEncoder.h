// FLAC and Ogg Vorbis encoders that write comments of any name (ReplayGain
// and loop tags) besides the title: libsndfile writes only its fixed set of
// string tags. FLAC goes through libFLAC, Ogg Vorbis through libvorbisenc
// and libogg, both into the writer's file; FLAC seeks back at the end to
// complete its stream header, so it needs a file that can seek.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

// NAME=value comments, in order.
using Comments = std::vector<std::pair<std::string, std::string>>;

struct EncoderSink {
  // Writes all bytes or returns false.
  std::function<bool(const void *data, size_t bytes)> write;
  int descriptor = -1; // for FLAC's seek back to the stream header
};

class TaggedEncoder {
public:
  virtual ~TaggedEncoder() = default;
  // "" on success or why it failed.
  virtual std::string write(const int16_t *frames, uint32_t frameCount) = 0;
  // The player's float frames (FLAC: rounded to the file's 16 or 24 bits).
  virtual std::string write(const float *frames, uint32_t frameCount) = 0;
  virtual std::string finish() = 0;
};

// `level`: FLAC compression level 0-8, or Ogg quality 0-10; -1 for the
// default (FLAC 5, Ogg 4, as libsndfile's). `totalFrames` is the length of
// the whole render, `rate` its frames per second; `bits` the FLAC file's
// samples (16 or 24 bits).
std::unique_ptr<TaggedEncoder> openTaggedEncoder(FileFormat format, int level,
                                                 const Comments &comments, EncoderSink sink,
                                                 uint64_t totalFrames, uint32_t rate,
                                                 SampleBits bits, std::string &error);

} // namespace fcreplay::cli
