// Audio file output. Every write error (a full disk, /dev/full) is seen with
// its cause, and a stop request ends a write that waits on a pipe.
#include "cli/files/writer.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/common/safeText.h"
#include "cli/files/wavHeader.h"

namespace fcreplay::cli {

namespace {

// Every libsndfile virtual I/O callback receives, as user data, the AudioWriter passed to
// sf_open_virtual.
AudioWriter &self(void *user) { return *static_cast<AudioWriter *>(user); }

// Returns the file's current size from fstat, or -1 when fstat fails.
sf_count_t ioLength(void *user) {
  struct stat st {};
  if (fstat(self(user).descriptor(), &st) != 0)
    return -1;
  return st.st_size;
}
sf_count_t ioSeek(sf_count_t offset, int whence, void *user) {
  return lseek(self(user).descriptor(), offset, whence);
}
// libsndfile's read callback has no way to signal an error, so a failed read reports 0 bytes.
sf_count_t ioRead(void *data, sf_count_t bytes, void *user) {
  ssize_t got = ::read(self(user).descriptor(), data, size_t(bytes));
  return got < 0 ? 0 : got;
}
// Goes through AudioWriter::ioWrite, the same path the tagged encoders' sink uses, so both kinds
// of encoder write the same way.
sf_count_t ioWriteCb(const void *data, sf_count_t bytes, void *user) {
  return self(user).ioWrite(data, bytes);
}
sf_count_t ioTell(void *user) { return lseek(self(user).descriptor(), 0, SEEK_CUR); }

// FLAC's bit depth follows `bits`: s24 gives PCM_24 and anything else gives PCM_16. Any format not
// listed, Ogg included, gives Vorbis in Ogg.
int formatCode(FileFormat format, SampleBits bits) {
  switch (format) {
  case FileFormat::flac:
    return SF_FORMAT_FLAC | (bits == SampleBits::s24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
  case FileFormat::mp3:
    return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  case FileFormat::opus:
    return SF_FORMAT_OGG | SF_FORMAT_OPUS;
  default:
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
}

const char *formatName(FileFormat format) {
  switch (format) {
  case FileFormat::flac:
    return "FLAC";
  case FileFormat::mp3:
    return "MP3";
  case FileFormat::opus:
    return "Opus";
  default:
    return "Ogg";
  }
}

// "" when the libsndfile the program runs with writes `format` at
// `sampleRate`, else why not, in the user's terms.
std::string formatAvailable(FileFormat format, int sampleRate, SampleBits bits) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = formatCode(format, bits);
  char version[64] = "";
  // Called with a null file, this fills `version` with the library version, which is used only in
  // the message.
  sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version);
  // Returns 0 for a combination this libsndfile build cannot write, such as MPEG in a build
  // without MP3.
  if (sf_format_check(&info) == 0)
    return std::string("this libsndfile (") + version + ") writes no " + formatName(format) +
           " files; write WAV, FLAC or Ogg Vorbis instead";
  // Opus itself runs at 48000 Hz and a few lower rates, not at 44100 Hz.
  if (format == FileFormat::opus && sampleRate != 48000 && sampleRate != 24000 &&
      sampleRate != 16000 && sampleRate != 12000 && sampleRate != 8000)
    return "Opus files hold 48000, 24000, 16000, 12000 or 8000 Hz, not the " +
           std::to_string(sampleRate) + " Hz rendered here; write FLAC, Ogg Vorbis or MP3 instead";
  return "";
}

// The encoder's settings and the title tag, before the first frame.
void applyEncoding(SNDFILE *file, FileFormat format, int flacLevel, int oggQuality, int mp3Bitrate,
                   const std::string &title) {
  // A bitrate of 0 or less leaves libsndfile's default mode.
  if (format == FileFormat::mp3 && mp3Bitrate > 0) {
    // A constant bit rate; libsndfile spreads its compression level over
    // MPEG-1 Layer III's rates, 320 kbit/s (0) to 32 kbit/s (1).
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    // 320 kbit/s gives 0.0 and 32 gives 1.0; 128 gives (320 - 128) / 288 = 0.667.
    double level = (320.0 - mp3Bitrate) / (320.0 - 32.0);
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (format == FileFormat::flac && flacLevel >= 0) {
    // Levels 0 to 8 map to 0.0 to 1.0; for example, 5 gives 0.625.
    double level = flacLevel / 8.0;
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (format == FileFormat::ogg && oggQuality >= 0) {
    // libsndfile's compression level runs the other way: 0 is the best.
    double level = 1.0 - oggQuality / 10.0;
    // Quality 4 gives 0.6, and quality 10 gives 0.0.
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (!title.empty())
    sf_set_string(file, SF_STR_TITLE, title.c_str());
}

} // namespace

// The errno that the file recorded takes precedence over the library's text, so a full disk reads
// "No space left on device".
std::string AudioWriter::cause(const std::string &why) const {
  return file_.error() != 0 ? std::strerror(file_.error()) : why;
}

std::string AudioWriter::open(const OutputTarget &target, const std::string &name,
                              FileFormat format, bool force, uint64_t totalFrames) {
  name_ = name;
  format_ = format;
  // Float samples are refused before any file is created.
  if (bits_ == SampleBits::f32 && format != FileFormat::wav)
    return describe("only WAV files hold float samples");
  // Raw PCM always goes to standard output, whatever `target` says.
  if (format == FileFormat::raw) {
    file_.openStandard(STDOUT_FILENO);
    open_ = true;
    return "";
  }
  if (std::string error = file_.openChecked(target, name, force); !error.empty())
    return error;
  if (format == FileFormat::wav)
    return openWav(totalFrames);
  // From here on, every refusal abandons the file that openChecked opened.
  if (std::string why = formatAvailable(format, int(rate_), bits_); !why.empty()) {
    abandon();
    return describe(why);
  }
  // Fails on a pipe or device. The check runs before any encoder starts, because libsndfile's
  // encoders and FLAC's header rewrite seek.
  if (lseek(file_.descriptor(), 0, SEEK_CUR) < 0) {
    abandon();
    return describe(std::string(formatName(format)) +
                    " needs an output that can seek (a file); write WAV or raw PCM (-o -) to a "
                    "pipe or device");
  }
  // Comments other than the title need the encoders in taggedEncoder.cpp. Without comments,
  // libsndfile writes the file and only the title tag.
  return comments_.empty() ? openSndfile(format) : openTagged(format, totalFrames);
}

std::string AudioWriter::openTagged(FileFormat format, uint64_t totalFrames) {
  // Works on a copy, so the title goes first as TITLE without changing comments_.
  Comments comments = comments_;
  if (!title_.empty())
    comments.insert(comments.begin(), {"TITLE", title_});
  // A write that is shorter than asked counts as a failure.
  EncoderSink sink{[this](const void *data, size_t bytes) {
                     return ioWrite(data, int64_t(bytes)) == int64_t(bytes);
                   },
                   file_.descriptor()};
  std::string why;
  // The level passed is the FLAC level or the Ogg quality, depending on the format; totalFrames
  // and bits are used only by FLAC.
  tagged_ = openTaggedEncoder(format, format == FileFormat::flac ? flacLevel_ : oggQuality_,
                              comments, std::move(sink), totalFrames, rate_, bits_, why);
  if (!tagged_) {
    // cause runs before abandon, while the file still holds the error.
    why = cause(why);
    abandon();
    return describe(why);
  }
  open_ = true;
  return "";
}

std::string AudioWriter::openSndfile(FileFormat format) {
  SF_INFO info{};
  info.samplerate = int(rate_);
  info.channels = 2;
  info.format = formatCode(format, bits_);
  // One table serves every writer, because the `this` passed as user data tells the callbacks
  // which writer is meant.
  static SF_VIRTUAL_IO io = {ioLength, ioSeek, ioRead, ioWriteCb, ioTell};
  SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (file == nullptr) {
    std::string why = cause(sf_strerror(nullptr));
    abandon();
    return describe(why);
  }
  sndfile_ = file;
  open_ = true;
  // The encoder settings are applied after the open succeeds and before the first frame is
  // written.
  applyEncoding(file, format, flacLevel_, oggQuality_, mp3Bitrate_, title_);
  return "";
}

std::string AudioWriter::write(const int16_t *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  if (format_ == FileFormat::raw || format_ == FileFormat::wav)
    return writePcm(frames, frameCount);
  if (tagged_) {
    std::string why = tagged_->write(frames, frameCount);
    // An error recorded by the file counts even when the encoder reported none.
    if (!why.empty() || file_.error() != 0)
      return describe(cause(why));
    return "";
  }
  auto *file = static_cast<SNDFILE *>(sndfile_);
  sf_count_t written = sf_writef_short(file, frames, frameCount);
  if (written != sf_count_t(frameCount) || file_.error() != 0)
    return describe(cause(sf_strerror(file)));
  return "";
}

std::string AudioWriter::write(const float *frames, uint32_t frameCount) {
  if (!open_)
    return describe("not open");
  if (format_ == FileFormat::raw || format_ == FileFormat::wav)
    return writePcm(frames, frameCount);
  if (tagged_) {
    std::string why = tagged_->write(frames, frameCount);
    if (!why.empty() || file_.error() != 0)
      return describe(cause(why));
    return "";
  }
  auto *file = static_cast<SNDFILE *>(sndfile_);
  sf_count_t written = 0;
  if (bits_ == SampleBits::s24) {
    // libsndfile keeps the top 24 bits of 32-bit integers.
    wide_.resize(size_t(frameCount) * 2);
    for (size_t i = 0; i < wide_.size(); ++i)
      wide_[i] = int32_t(uint32_t(sample24(frames[i])) << 8);
    written = sf_writef_int(file, wide_.data(), frameCount);
  } else {
    // libsndfile converts these floats to the file's 16-bit samples.
    written = sf_writef_float(file, frames, frameCount);
  }
  if (written != sf_count_t(frameCount) || file_.error() != 0)
    return describe(cause(sf_strerror(file)));
  return "";
}

std::string AudioWriter::finish() {
  if (!open_)
    return describe("not open");
  // open_ is cleared first, so a second finish reports "not open" even after a failure.
  open_ = false;
  if (tagged_) {
    std::string why = tagged_->finish();
    tagged_.reset();
    if (!why.empty() || file_.error() != 0) {
      why = cause(why);
      abandon();
      return describe(why);
    }
  }
  // sf_close writes out what libsndfile still holds through the callbacks, so it runs before
  // file_.finish.
  if (sndfile_ != nullptr) {
    auto *file = static_cast<SNDFILE *>(sndfile_);
    sndfile_ = nullptr;
    int closed = sf_close(file);
    if (closed != 0 || file_.error() != 0) {
      // sf_error_number turns sf_close's code into text, which is used when the file recorded no
      // errno.
      std::string why = cause(sf_error_number(closed));
      abandon();
      return describe(why);
    }
  }
  return file_.finish();
}

void AudioWriter::abandon() {
  // The encoder and the libsndfile handle write through file_, so they are closed before file_ is
  // abandoned.
  tagged_.reset();
  if (sndfile_ != nullptr) {
    sf_close(static_cast<SNDFILE *>(sndfile_));
    sndfile_ = nullptr;
  }
  file_.abandon();
  open_ = false;
}

} // namespace fcreplay::cli
