// Writes rendered frames to an audio file or as raw PCM to standard output.
// WAV is written by the program itself with a header that holds the final
// sizes from the first byte (RF64 beyond 4 GiB); FLAC and Ogg go through
// libsndfile, or, when the file carries comments that libsndfile cannot
// write (ReplayGain, loop points), through TaggedEncoder. The file itself is a
// FileCommit: complete or absent.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/options.h"
#include "cli/files/fileCommit.h"
#include "cli/files/outputTarget.h"
#include "cli/files/taggedEncoder.h"
#include "cli/files/wavHeader.h"

namespace fcreplay::cli {

class AudioWriter {
public:
  AudioWriter() = default;
  ~AudioWriter(); // abandons an unfinished file
  AudioWriter(const AudioWriter &) = delete;
  AudioWriter &operator=(const AudioWriter &) = delete;

  // FLAC compression level (0-8) and Ogg Vorbis quality (0-10), -1 for the
  // library's defaults, and the title tag; before open().
  void setEncoding(int flacLevel, int oggQuality, const std::string &title);
  // Comments for FLAC and Ogg beside the title (NAME, value), and the loop of
  // a WAV file's `smpl` chunk; before open().
  void setComments(Comments comments) { comments_ = std::move(comments); }
  void setLoop(std::optional<WavLoop> loop) { loop_ = loop; }
  // The MP3 bit rate in kbit/s (constant), 0 for the library's default.
  void setMp3Bitrate(int kbps) { mp3Bitrate_ = kbps; }
  // The file's rate and samples (44100 Hz, 16-bit unless set); before open().
  // 24-bit and float samples go to WAV and FLAC files (float: WAV only).
  void setSamples(uint32_t rate, SampleBits bits);

  // Each returns "" on success or a one-line description of the failure.
  // `name` is the output name as the user gave it (for messages);
  // `totalFrames` the length of the whole render.
  std::string open(const OutputTarget &target, const std::string &name, FileFormat format,
                   bool force, uint64_t totalFrames);
  std::string write(const int16_t *frames, uint32_t frameCount);
  // Float frames (the player's float render), stored as the file's samples
  // are: rounded to 24 bits, or as they are in a float file.
  std::string write(const float *frames, uint32_t frameCount);
  std::string finish();
  // Removes the temporary file, if any.
  void abandon();
  // The reader of a pipe has gone away.
  bool brokenPipe() const { return file_.error() == EPIPE; }

  // Called by the sound file callbacks.
  int64_t ioWrite(const void *data, int64_t bytes);
  int descriptor() const { return file_.descriptor(); }

private:
  std::string describe(const std::string &what) const;
  // Why a write or close failed: the file's own error when it had one (a
  // full disk, a closed pipe), else `why` from the encoder.
  std::string cause(const std::string &why) const;
  // The openers of open() by kind of file, once the file is open: WAV with
  // its own header, FLAC and Ogg with comments through TaggedEncoder, the
  // others through libsndfile.
  std::string openWav(uint64_t totalFrames);
  // WAV data and raw PCM as the file holds them (writerCommon.cpp).
  std::string writePcm(const int16_t *frames, uint32_t frameCount);
  std::string writePcm(const float *frames, uint32_t frameCount);
  std::string openTagged(FileFormat format, uint64_t totalFrames);
  std::string openSndfile(FileFormat format);
  FileCommit file_;
  std::string name_;
  FileFormat format_ = FileFormat::wav;
  void *sndfile_ = nullptr;
  bool open_ = false;
  int flacLevel_ = -1;
  int oggQuality_ = -1;
  int mp3Bitrate_ = 0;
  std::string title_;
  Comments comments_;
  std::optional<WavLoop> loop_;
  uint32_t rate_ = defaultSampleRate;
  SampleBits bits_ = SampleBits::s16;
  std::vector<uint8_t> packed_; // float frames as the file stores them
  std::vector<int32_t> wide_;   // float frames as 32-bit integers for libsndfile
  std::unique_ptr<TaggedEncoder> tagged_;
  std::vector<uint16_t> swapped_; // raw PCM byte-swapped on a big-endian host
};

} // namespace fcreplay::cli
