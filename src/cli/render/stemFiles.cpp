// The channel files of --stems.
#include "cli/render/stemFiles.h"

#include <cstdlib>

#include "cli/common/session.h"
#include "cli/files/outputTarget.h"

namespace fcreplay::cli {

// A dot that sits before the last slash, or that starts the base name, marks no extension. So
// "out/song.wav" gives "out/song.ch1.wav", while "a.b/song" gives "a.b/song.ch1" and ".hidden"
// gives ".hidden.ch1".
std::string stemPath(const std::string &output, uint32_t channel) {
  const std::string tag = ".ch" + std::to_string(channel + 1);
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return output + tag;
  return output.substr(0, dot) + tag + output.substr(dot);
}

std::string StemFiles::open(const std::string &output, const std::string &module,
                            const Options &options, uint64_t total,
                            const std::function<void(AudioWriter &)> &setup) {
  // The files are checked and opened one at a time. The first failure abandons all four writers,
  // including those already opened, so no partial set of stems is left behind.
  for (uint32_t j = 0; j < 4; ++j) {
    const std::string path = stemPath(output, j);
    OutputTarget target;
    std::string why = checkOutputTarget(path, module, options.force, target);
    if (why.empty()) {
      setup(writers_[j]);
      why = writers_[j].open(target, path, options.format, options.force, total);
    }
    if (!why.empty()) {
      abandon();
      return why;
    }
  }
  return "";
}

std::string StemFiles::write(const int16_t *mix, int16_t *const stems[4], uint32_t count,
                             uint64_t done, uint64_t total, uint64_t fade) {
  // The fade starts at total - min(fade, total); the min keeps a fade longer than the render from
  // underflowing. For example, with total 1000 and fade 100, a block with done 880 and count 32
  // ends at 912, past 900, so it is faded.
  if (fade > 0 && done + count > total - std::min(fade, total)) {
    for (uint32_t j = 0; j < 4; ++j)
      applyFade(stems[j], count, done, total, fade);
    // The mix and the stems hold two samples per frame, so each block has 2 × count samples.
    for (size_t i = 0; i < 2 * size_t{count}; ++i) {
      // A clipped mix sample is not the true sum of the channels, so it gets no correction.
      if (mix[i] == INT16_MAX || mix[i] == INT16_MIN)
        continue;
      int32_t sum = 0;
      uint32_t loudest = 0;
      for (uint32_t j = 0; j < 4; ++j) {
        sum += stems[j][i];
        if (std::abs(stems[j][i]) > std::abs(stems[loudest][i]))
          loudest = j;
      }
      // For example, with mix 1000 and channels 300, 301, 200 and 198 (sum 999), channel 1 is the
      // loudest and becomes 302. On a tie, the strict > keeps the lower channel.
      stems[loudest][i] = static_cast<int16_t>(stems[loudest][i] + (mix[i] - sum));
    }
  }
  for (uint32_t j = 0; j < 4; ++j)
    if (std::string why = writers_[j].write(stems[j], count); !why.empty())
      return why;
  return "";
}

// Float samples are not rounded, so each channel is only faded and written.
std::string StemFiles::write(float *const stems[4], uint32_t count, uint64_t done, uint64_t total,
                             uint64_t fade) {
  for (uint32_t j = 0; j < 4; ++j) {
    applyFade(stems[j], count, done, total, fade);
    if (std::string why = writers_[j].write(stems[j], count); !why.empty())
      return why;
  }
  return "";
}

// The first writer that fails to finish makes all four be abandoned.
std::string StemFiles::finish() {
  for (uint32_t j = 0; j < 4; ++j)
    if (std::string why = writers_[j].finish(); !why.empty()) {
      abandon();
      return why;
    }
  return "";
}

void StemFiles::abandon() {
  for (AudioWriter &writer : writers_)
    writer.abandon();
}

} // namespace fcreplay::cli
