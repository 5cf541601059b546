// What the audio writer is on every platform: its settings, its messages,
// and WAV and raw PCM, which the program writes itself (the header with the
// final sizes up front, the samples little-endian).
#include "cli/files/writer.h"

#include <bit>
#include <cstring>
#include <vector>

#include "cli/common/safeText.h"
#include "cli/files/wavHeader.h"

namespace fcreplay::cli {

AudioWriter::~AudioWriter() { abandon(); }

void AudioWriter::setEncoding(int flacLevel, int oggQuality, const std::string &title) {
  flacLevel_ = flacLevel;
  oggQuality_ = oggQuality;
  title_ = title;
}

void AudioWriter::setSamples(uint32_t rate, SampleBits bits) {
  rate_ = rate;
  bits_ = bits;
}

int64_t AudioWriter::ioWrite(const void *data, int64_t bytes) {
  return file_.writeSome(data, bytes);
}

std::string AudioWriter::describe(const std::string &what) const {
  return "cannot write " + terminalText(name_) + ": " + what;
}

std::string AudioWriter::openWav(uint64_t totalFrames) {
  open_ = true;
  const std::vector<uint8_t> header = wavHeader(totalFrames, WavShape{rate_, bits_, 2, loop_});
  if (ioWrite(header.data(), int64_t(header.size())) != int64_t(header.size())) {
    std::string why = std::strerror(file_.error());
    abandon();
    return describe(why);
  }
  return "";
}

std::string AudioWriter::writePcm(const int16_t *frames, uint32_t frameCount) {
  // Raw PCM and WAV data are little-endian: on such a host the frames go
  // out as they are.
  const void *bytes = frames;
  const auto size = int64_t(frameCount) * 4;
  if constexpr (std::endian::native != std::endian::little) {
    swapped_.resize(size_t(frameCount) * 2);
    for (size_t i = 0; i < swapped_.size(); ++i) {
      auto sample = static_cast<uint16_t>(frames[i]);
      swapped_[i] = static_cast<uint16_t>((sample >> 8) | (sample << 8));
    }
    bytes = swapped_.data();
  }
  if (ioWrite(bytes, size) != size)
    return file_.describe(file_.error());
  return "";
}

std::string AudioWriter::writePcm(const float *frames, uint32_t frameCount) {
  packed_.clear();
  packSamples(frames, size_t(frameCount) * 2, bits_, packed_);
  if (ioWrite(packed_.data(), int64_t(packed_.size())) != int64_t(packed_.size()))
    return file_.describe(file_.error());
  return "";
}

} // namespace fcreplay::cli
