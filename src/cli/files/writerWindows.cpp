// File output of the Windows program: WAV (16-bit or 24-bit PCM or float,
// the header with the final sizes from the first byte, as on Linux) and raw
// PCM written by the program itself, no libsndfile; the file itself is a
// FileCommit, complete or absent. FLAC and Ogg Vorbis are written by the Linux program only.
#include "cli/files/writer.h"

#include "cli/common/safeText.h"

namespace fcreplay::cli {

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
  return openWav(totalFrames);
}

std::string AudioWriter::write(const int16_t *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  return writePcm(frames, frameCount);
}

std::string AudioWriter::write(const float *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  return writePcm(frames, frameCount);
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
