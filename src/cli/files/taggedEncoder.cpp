// The FLAC and Ogg Vorbis encoders behind TaggedEncoder.
#include "cli/files/taggedEncoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <ogg/ogg.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "cli/files/wavHeader.h"

namespace fcreplay::cli {

namespace {

// Feeds interleaved stereo frames to libFLAC. libFLAC hands the encoded bytes back through
// writeCallback, and uses seekCallback and tellCallback on the sink's descriptor. open must return
// "" before write or finish is called.
class FlacEncoder final : public TaggedEncoder {
public:
  explicit FlacEncoder(EncoderSink sink) : sink_(std::move(sink)) {}
  // The encoder is deleted before the metadata blocks. Those blocks are handed to set_metadata and
  // must stay valid while the encoder uses them.
  ~FlacEncoder() override {
    if (encoder_ != nullptr)
      FLAC__stream_encoder_delete(encoder_);
    for (FLAC__StreamMetadata *block : metadata_)
      FLAC__metadata_object_delete(block);
  }

  // Each block goes into metadata_ as soon as it is made, so the destructor frees it even when
  // open returns early with an error.
  std::string open(int level, const Comments &comments, uint64_t totalFrames, uint32_t rate,
                   SampleBits bits) {
    bits24_ = bits == SampleBits::s24;
    encoder_ = FLAC__stream_encoder_new();
    FLAC__StreamMetadata *tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__StreamMetadata *padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    if (tags != nullptr)
      metadata_.push_back(tags);
    if (padding != nullptr)
      metadata_.push_back(padding);
    if (encoder_ == nullptr || tags == nullptr || padding == nullptr)
      return "not enough memory";
    // 1024 bytes of padding follow the tags. A tag editor can grow the tags into that space
    // without rewriting the audio.
    padding->length = 1024;
    // Each NAME=value pair becomes one Vorbis comment, kept in the given order. With copy set to
    // false, the tag block takes over the memory that from_name_value_pair allocated. A pair that
    // libFLAC refuses stops the open and names the tag.
    for (const auto &[name, value] : comments) {
      FLAC__StreamMetadata_VorbisComment_Entry entry;
      if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                          value.c_str()) ||
          !FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false))
        return "cannot make the tag " + name;
    }
    FLAC__stream_encoder_set_channels(encoder_, 2);
    // Only s24 gives a 24-bit file; every other SampleBits value gives 16 bits.
    FLAC__stream_encoder_set_bits_per_sample(encoder_, bits24_ ? 24 : 16);
    FLAC__stream_encoder_set_sample_rate(encoder_, rate);
    // A negative level becomes 5, libsndfile's default. Levels 0 to 8 pass through unchanged.
    FLAC__stream_encoder_set_compression_level(encoder_, unsigned(level < 0 ? 5 : level));
    // The estimate goes into the STREAMINFO header that is written first. At finish, libFLAC seeks
    // back to rewrite that header with the real count.
    FLAC__stream_encoder_set_total_samples_estimate(encoder_, totalFrames);
    FLAC__stream_encoder_set_metadata(encoder_, metadata_.data(), unsigned(metadata_.size()));
    // `this` is the client data passed to every callback. The object therefore stays in place,
    // because it is held through a unique_ptr.
    if (FLAC__stream_encoder_init_stream(encoder_, writeCallback, seekCallback, tellCallback,
                                         nullptr, this) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
      return "the FLAC encoder cannot start";
    return "";
  }

  std::string write(const int16_t *frames, uint32_t frameCount) override {
    // The frames are interleaved L,R, so there are 2 × frameCount samples. wide_ is reused from
    // one call to the next.
    wide_.resize(2 * size_t(frameCount));
    for (size_t i = 0; i < wide_.size(); ++i)
      wide_[i] = bits24_ ? FLAC__int32(frames[i]) * 256 : frames[i];
    return process(frameCount);
  }

  // Float samples become 24-bit ones as in a 24-bit WAV file, or 16-bit ones
  // rounded to the nearest.
  std::string write(const float *frames, uint32_t frameCount) override {
    wide_.resize(2 * size_t(frameCount));
    for (size_t i = 0; i < wide_.size(); ++i) {
      const int32_t sample = sample24(frames[i]);
      // Adding 128 and then shifting right by 8 rounds the 24-bit value to the nearest 16-bit one.
      // For example, 0.5 gives 4194304, and (4194304 + 128) >> 8 = 16384. Full scale 8388607 gives
      // 32768, which the clamp turns into 32767.
      wide_[i] = bits24_ ? sample : std::clamp((sample + 128) >> 8, -32768, 32767);
    }
    return process(frameCount);
  }

  std::string finish() override {
    // finish encodes the last partial block and, if the sink can seek, rewrites the header. A sink
    // failure during this also makes finish fail.
    if (!FLAC__stream_encoder_finish(encoder_))
      return failure();
    // When the sink refused bytes, the message becomes "write failed" rather than libFLAC's state
    // name.
    return failed_ ? failure() : "";
  }

private:
  std::string process(uint32_t frameCount) {
    // libFLAC may call writeCallback several times, or not at all, while it processes. A refused
    // write sets failed_ and returns a fatal status, so this call then returns false.
    if (!FLAC__stream_encoder_process_interleaved(encoder_, wide_.data(), frameCount))
      return failure();
    return "";
  }
  // If the sink failed, the result is "write failed", which the writer's cause replaces with the
  // file's errno text when there is one. Otherwise the result is the name of libFLAC's current
  // state.
  std::string failure() const {
    if (failed_)
      return "write failed";
    return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder_)];
  }
  // Passes the header and frame bytes on in order. The sample and frame counts libFLAC supplies
  // are not used.
  static FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder *,
                                                      const FLAC__byte buffer[], size_t bytes,
                                                      uint32_t, uint32_t, void *self) {
    auto &me = *static_cast<FlacEncoder *>(self);
    if (!me.sink_.write(buffer, bytes)) {
      me.failed_ = true;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  // UNSUPPORTED makes libFLAC skip the header rewrite instead of failing. The writer only opens
  // this encoder on an output that can seek.
  static FLAC__StreamEncoderSeekStatus seekCallback(const FLAC__StreamEncoder *, FLAC__uint64 at,
                                                    void *self) {
    auto &me = *static_cast<FlacEncoder *>(self);
    return lseek(me.sink_.descriptor, off_t(at), SEEK_SET) < 0
               ? FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED
               : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  // Returns the descriptor's current offset. When the descriptor cannot seek, such as a pipe, the
  // status is UNSUPPORTED.
  static FLAC__StreamEncoderTellStatus tellCallback(const FLAC__StreamEncoder *, FLAC__uint64 *at,
                                                    void *self) {
    auto &me = *static_cast<FlacEncoder *>(self);
    const off_t here = lseek(me.sink_.descriptor, 0, SEEK_CUR);
    if (here < 0)
      return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
    *at = FLAC__uint64(here);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  EncoderSink sink_;
  FLAC__StreamEncoder *encoder_ = nullptr;
  // Owned blocks, with the tags first and then the padding, in the order the encoder writes them.
  std::vector<FLAC__StreamMetadata *> metadata_;
  std::vector<FLAC__int32> wide_;
  bool bits24_ = false;
  // Set by writeCallback the first time the sink refuses bytes, and never cleared.
  bool failed_ = false;
};

// libvorbis turns planar float samples into packets, and libogg groups the packets into pages.
// Each finished page goes straight to the sink without seeking. The calls must come in this order:
// open, then any number of writes, then finish once.
class VorbisEncoder final : public TaggedEncoder {
public:
  explicit VorbisEncoder(EncoderSink sink) : sink_(std::move(sink)) {}
  ~VorbisEncoder() override {
    // The dsp, block and stream states are only set up after vorbis_encode_init_vbr succeeds, so
    // they are cleared only when started_ is set.
    if (started_) {
      ogg_stream_clear(&stream_);
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
    }
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
  }

  std::string open(int quality, const Comments &comments, uint32_t rate) {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
    // A negative quality becomes 4. Qualities 0 to 10 map to libvorbis's VBR quality of 0.0 to
    // 1.0; for example, 6 gives 0.6.
    if (vorbis_encode_init_vbr(&info_, 2, long(rate), (quality < 0 ? 4 : quality) / 10.0f) != 0)
      return "the Vorbis encoder cannot start";
    for (const auto &[name, value] : comments)
      vorbis_comment_add_tag(&comment_, name.c_str(), value.c_str());
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    // Any serial number will do; a fixed one keeps renders reproducible.
    ogg_stream_init(&stream_, 0x46430e14);
    // started_ is set before the header writes, so a failure below still lets the destructor clear
    // these states.
    started_ = true;
    ogg_packet ident, comm, code;
    // Ogg Vorbis requires its three header packets in this order: identification, comments,
    // codebooks.
    vorbis_analysis_headerout(&dsp_, &comment_, &ident, &comm, &code);
    ogg_stream_packetin(&stream_, &ident);
    ogg_stream_packetin(&stream_, &comm);
    ogg_stream_packetin(&stream_, &code);
    // The headers end on a page of their own, so the sound starts on a fresh
    // page.
    ogg_page page;
    while (ogg_stream_flush(&stream_, &page) != 0)
      if (!writePage(page))
        return "write failed";
    return "";
  }

  std::string write(const int16_t *frames, uint32_t frameCount) override {
    // The interleaved frames are split into two channel planes and scaled to -1..1: -32768 becomes
    // -1.0 and 16384 becomes 0.5.
    float **buffer = vorbis_analysis_buffer(&dsp_, int(frameCount));
    for (uint32_t i = 0; i < frameCount; ++i) {
      buffer[0][i] = frames[2 * i] / 32768.0f;
      buffer[1][i] = frames[2 * i + 1] / 32768.0f;
    }
    vorbis_analysis_wrote(&dsp_, int(frameCount));
    return drain() ? "" : "write failed";
  }

  std::string write(const float *frames, uint32_t frameCount) override {
    // Float frames are already at the player's scale and are copied unchanged.
    float **buffer = vorbis_analysis_buffer(&dsp_, int(frameCount));
    for (uint32_t i = 0; i < frameCount; ++i) {
      buffer[0][i] = frames[2 * i];
      buffer[1][i] = frames[2 * i + 1];
    }
    vorbis_analysis_wrote(&dsp_, int(frameCount));
    return drain() ? "" : "write failed";
  }

  std::string finish() override {
    // Writing 0 frames marks the end of the input. libvorbis then releases the last blocks, with
    // an end-of-stream packet.
    vorbis_analysis_wrote(&dsp_, 0);
    return drain() ? "" : "write failed";
  }

private:
  bool writePage(const ogg_page &page) {
    return sink_.write(page.header, size_t(page.header_len)) &&
           sink_.write(page.body, size_t(page.body_len));
  }
  bool drain() {
    // Every complete block goes through analysis and the bitrate manager, then into pages. pageout
    // only yields full pages, so a partial page waits for more sound.
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
      vorbis_analysis(&block_, nullptr);
      vorbis_bitrate_addblock(&block_);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp_, &packet) != 0) {
        ogg_stream_packetin(&stream_, &packet);
        ogg_page page;
        while (ogg_stream_pageout(&stream_, &page) != 0)
          if (!writePage(page))
            return false;
      }
    }
    ogg_page page;
    // Once the end-of-stream packet is in, flush forces out the last partial page, so the file
    // ends on a complete page.
    if (ogg_stream_check(&stream_) == 0 && stream_.e_o_s)
      while (ogg_stream_flush(&stream_, &page) != 0)
        if (!writePage(page))
          return false;
    return true;
  }

  EncoderSink sink_;
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  ogg_stream_state stream_{};
  bool started_ = false;
};

} // namespace

// FileFormat::flac gets the FLAC encoder; every other format gets the Vorbis one. If open fails,
// the encoder is destroyed here, its destructor frees what open had made, and `error` holds the
// reason.
std::unique_ptr<TaggedEncoder> openTaggedEncoder(FileFormat format, int level,
                                                 const Comments &comments, EncoderSink sink,
                                                 uint64_t totalFrames, uint32_t rate,
                                                 SampleBits bits, std::string &error) {
  if (format == FileFormat::flac) {
    auto encoder = std::make_unique<FlacEncoder>(std::move(sink));
    error = encoder->open(level, comments, totalFrames, rate, bits);
    return error.empty() ? std::move(encoder) : nullptr;
  }
  auto encoder = std::make_unique<VorbisEncoder>(std::move(sink));
  error = encoder->open(level, comments, rate);
  return error.empty() ? std::move(encoder) : nullptr;
}

} // namespace fcreplay::cli
