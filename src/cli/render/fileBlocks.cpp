// Rendering, fading and writing the blocks of a render into files.
#include "cli/render/fileBlocks.h"

#include "cli/common/session.h"

namespace fcreplay::cli {

std::string openFileWriters(AudioWriter &writer, StemFiles &stems, const OutputTarget &target,
                            const std::string &output, const std::string &module,
                            const Options &options, uint64_t total, Comments comments,
                            const LoopFileSettings &looped) {
  // Shared by the mix and each stem, so all of them get the same encoder settings, loop and sample
  // format.
  const auto setup = [&](AudioWriter &file) {
    file.setEncoding(options.flacLevel, options.oggQuality, moduleTitle(module));
    file.setMp3Bitrate(options.mp3Bitrate);
    file.setLoop(looped.wavLoop);
    file.setSamples(options.rate, options.bits);
  };
  setup(writer);
  // The loop's comments follow the mix's own; the stems get only the loop's comments.
  comments.insert(comments.end(), looped.comments.begin(), looped.comments.end());
  writer.setComments(std::move(comments));
  if (std::string error = writer.open(target, output, options.format, options.force, total);
      !error.empty())
    return error;
  if (!options.stems)
    return "";
  // The channels' files beside the mix, with its format and loop.
  std::string error = stems.open(output, module, options, total, [&](AudioWriter &stem) {
    setup(stem);
    stem.setComments(looped.comments);
  });
  // When the stems fail to open, the mix's writer is abandoned too, so no file is left behind.
  if (!error.empty())
    writer.abandon();
  return error;
}

FileBlocks::FileBlocks(const Options &options, uint32_t blockFrames)
    : wide_(options.bits != SampleBits::s16), stems_(options.stems) {
  // Two values per frame, since the frames are interleaved stereo. For example, 16384 frames give
  // 32768 values.
  const size_t block = 2 * size_t{blockFrames};
  // Only the buffer of the chosen sample width gets any size.
  if (wide_)
    mixFloats_.resize(block);
  else
    mix_.resize(block);
  // The four channel blocks share one vector, with channel j starting at j * block.
  if (stems_ && wide_)
    channelFloats_.resize(4 * block);
  else if (stems_)
    channels_.resize(4 * block);
  for (uint32_t j = 0; j < 4; ++j) {
    // A channel pointer stays null when its buffer was never sized, so only the set matching wide_
    // is usable.
    channel_[j] = channels_.empty() ? nullptr : channels_.data() + j * block;
    channelFloat_[j] = channelFloats_.empty() ? nullptr : channelFloats_.data() + j * block;
  }
}

void FileBlocks::render(Player &player, uint32_t count) {
  if (stems_ && wide_)
    player.renderStems(mixFloats_.data(), channelFloat_, count);
  else if (stems_)
    player.renderStems(mix_.data(), channel_, count);
  else if (wide_)
    player.render(mixFloats_.data(), count);
  else
    player.render(mix_.data(), count);
}

std::string FileBlocks::write(AudioWriter &writer, StemFiles &stemFiles, uint32_t count,
                              uint64_t done, uint64_t total, uint64_t fade) {
  std::string error;
  // The mix is faded before it is written. The stems are written only after the mix's write
  // succeeds, and they get the same fade span.
  if (wide_) {
    applyFade(mixFloats_.data(), count, done, total, fade);
    error = writer.write(mixFloats_.data(), count);
    if (error.empty() && stems_)
      error = stemFiles.write(channelFloat_, count, done, total, fade);
  } else {
    applyFade(mix_.data(), count, done, total, fade);
    error = writer.write(mix_.data(), count);
    if (error.empty() && stems_)
      error = stemFiles.write(mix_.data(), channel_, count, done, total, fade);
  }
  return error;
}

} // namespace fcreplay::cli
