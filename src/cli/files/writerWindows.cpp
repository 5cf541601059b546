// File output of the Windows program: WAV (16-bit or 24-bit PCM or float,
// the header with the final sizes from the first byte, as on Linux) and raw
// PCM written by the program itself, no libsndfile; the file itself is a
// FileCommit, complete or absent. FLAC and Ogg Vorbis are written by the Linux program only.
#include "cli/files/writer.h"

#include <cstring>
#include <vector>

#include "cli/common/safeText.h"
#include "cli/files/wavHeader.h"

namespace fcreplay::cli {

int64_t AudioWriter::ioWrite(const void *data, int64_t bytes) {
  return file_.writeSome(data, bytes);
}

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

std::string AudioWriter::describe(const std::string &what) const {
  return "cannot write " + terminalText(name_) + ": " + what;
}

std::string AudioWriter::open(const OutputTarget &target, const std::string &name,
                              FileFormat format, bool force, uint64_t totalFrames) {
  name_ = name;
  format_ = format;
  if (format != FileFormat::wav && format != FileFormat::raw)
    return "cannot write " + terminalText(name) +
           ": FLAC, Ogg Vorbis, MP3 and Opus files are written by the Linux program only; here "
           "use a name ending in .wav, or - for raw PCM";
  if (bits_ == SampleBits::f32 && format != FileFormat::wav)
    return describe("only WAV files hold float samples");
  if (format == FileFormat::raw) {
    file_.openStandard(1);
    open_ = true;
    return "";
  }
  if (std::string error = file_.openChecked(target, name, force); !error.empty())
    return error;
  const std::vector<uint8_t> header = wavHeader(totalFrames, WavShape{rate_, bits_, 2, loop_});
  if (ioWrite(header.data(), int64_t(header.size())) != int64_t(header.size())) {
    const std::string reason = std::strerror(file_.error());
    abandon();
    return describe(reason);
  }
  open_ = true;
  return "";
}

std::string AudioWriter::write(const int16_t *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  const size_t bytesCount = size_t(frameCount) * 4;
  std::vector<uint8_t> bytes(bytesCount);
  for (size_t i = 0; i < size_t(frameCount) * 2; ++i) {
    auto sample = static_cast<uint16_t>(frames[i]);
    bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
  }
  if (ioWrite(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
    return file_.describe(file_.error());
  return "";
}

std::string AudioWriter::write(const float *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  packed_.clear();
  packSamples(frames, size_t(frameCount) * 2, bits_, packed_);
  if (ioWrite(packed_.data(), int64_t(packed_.size())) != int64_t(packed_.size()))
    return file_.describe(file_.error());
  return "";
}

std::string AudioWriter::finish() {
  if (!open_)
    return describe("not open");
  open_ = false;
  return file_.finish();
}

void AudioWriter::abandon() {
  file_.abandon();
  open_ = false;
}

} // namespace fcreplay::cli
