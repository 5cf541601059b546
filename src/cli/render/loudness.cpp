// Loudness of a render and what follows from it: the ReplayGain tags and the
// volume of --normalize.
#include "cli/render/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/common/session.h"

namespace fcreplay::cli {

// Declared ahead because loudnessSettings builds its note with it before its definition further
// down.
std::string loudnessLine(const Loudness &loudness);

namespace {

// One decimal, and "-inf" for an infinite or NaN value, such as the true peak of silence in dBTP.
std::string decibels(double value) {
  if (!std::isfinite(value))
    return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// JSON has no infinity, so a non-finite value becomes null; finite ones get two decimals.
std::string jsonNumber(double value) {
  if (!std::isfinite(value))
    return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

} // namespace

// For example, a true peak of 0.5 gives 20 × log10(0.5) ≈ -6.02 dBTP; zero gives negative
// infinity.
double Loudness::truePeakDb() const { return truePeak > 0 ? 20 * std::log10(truePeak) : -HUGE_VAL; }

std::string measureRender(ByteView module, const Options &options, int volume, uint64_t frames,
                          Loudness &out) {
  // The measurement loads its own player from the module's bytes, so the caller's player keeps its
  // position and volume.
  Player player;
  if (Result loaded = player.load(module.data(), module.size()); !loaded)
    return loaded.message;
  if (std::string why = seekToStart(player, options); !why.empty())
    return why;
  player.setMuteMask(options.muteMask);
  player.setStereo(options.stereo);
  player.setVolume(volume);
  LoudnessMeter meter(player.sampleRate());
  if (!meter.ready())
    return "not enough memory to measure the loudness";
  constexpr uint32_t block = 8192;
  // Any bit depth other than 16-bit is measured from the float render, and only the buffer for the
  // chosen kind gets any memory.
  const bool wide = options.bits != SampleBits::s16;
  std::vector<int16_t> buffer(wide ? 0 : 2 * block);
  std::vector<float> floats(wide ? 2 * block : 0);
  for (uint64_t done = 0; done < frames;) {
    auto count = static_cast<uint32_t>(std::min<uint64_t>(block, frames - done));
    if (wide) {
      count = static_cast<uint32_t>(player.render(floats.data(), count));
      // The fade is applied with the block's position in the whole render, so the measurement
      // hears the same fade-out that is written.
      applyFade(floats.data(), count, done, frames, options.fadeFrames);
      meter.add(floats.data(), count);
    } else {
      count = static_cast<uint32_t>(player.render(buffer.data(), count));
      applyFade(buffer.data(), count, done, frames, options.fadeFrames);
      meter.add(buffer.data(), count);
    }
    // A render that yields no frames ends the loop, so a song that stops early is measured only
    // over what it produced.
    if (count == 0)
      break;
    done += count;
  }
  out = meter.result();
  return "";
}

int normalizeVolume(const Loudness &at100, double target, std::string &limitedBy) {
  // Without an integrated loudness or any peak there is nothing to scale, so the volume stays at
  // 100.
  if (!at100.integrated || at100.truePeak <= 0) {
    limitedBy = "silence";
    return 100;
  }
  // The volume scales the samples linearly, so the loudness moves by the gain
  // in dB and the true peak with it.
  double percent = 100 * std::pow(10.0, (target - *at100.integrated) / 20);
  limitedBy = "loudness";
  // The volume at which the scaled true peak reaches the ceiling; a peak of 0.5 gives 100 ×
  // 10^(-1/20) / 0.5 ≈ 178.25, so a wish of 200 becomes 178.
  const double peakLimit = 100 * std::pow(10.0, normalizeCeiling / 20) / at100.truePeak;
  int volume = static_cast<int>(std::lround(percent));
  if (volume > peakLimit) {
    // Rounded down, so that the true peak stays below the ceiling.
    volume = static_cast<int>(std::floor(peakLimit));
    limitedBy = "the true peak ceiling of -1 dBTP";
  }
  // Checked after the peak limit, so when both apply, the 400% cap is the one reported.
  if (volume > 400) {
    volume = 400;
    limitedBy = "the highest volume, 400%";
  }
  return std::max(volume, 0);
}

std::string loudnessSettings(const Player &player, const Options &options, uint64_t frames,
                             int &volume, Comments &comments, std::string &note) {
  // The volume defaults to -v's value, and with neither option the comments and note are left
  // untouched.
  volume = options.volume;
  if (!options.normalize && !options.replayGain)
    return "";
  if (!loudnessAvailable())
    return "this build measures no loudness (--normalize, --replaygain)";
  // An open-ended render (no -t or -l) has no finite span to measure.
  if (frames == noLimit)
    return "the render has no end to measure: give -t or -l";
  Loudness loudness;
  // Measured at volume 100 because normalizeVolume expects a measurement taken at 100.
  if (options.normalize) {
    if (std::string why = measureRender(player.fileBytes(), options, 100, frames, loudness);
        !why.empty())
      return why;
    std::string limitedBy;
    volume = normalizeVolume(loudness, *options.normalize, limitedBy);
    note = "volume " + std::to_string(volume) + "% for " + decibels(*options.normalize) +
           " LUFS (measured " + loudnessLine(loudness) + " at 100%)";
    // Silence replaces the note entirely; the peak or 400% limits only extend it.
    if (limitedBy == "silence")
      note = "the render is silent: volume 100%";
    else if (limitedBy != "loudness")
      note += "; held lower by " + limitedBy;
  }
  if (options.replayGain) {
    // Measures again at the volume that will be written, so the tags describe the file; this is
    // skipped only when --normalize settled on exactly 100, where the first measurement already
    // matches.
    if (!options.normalize || volume != 100)
      if (std::string why = measureRender(player.fileBytes(), options, volume, frames, loudness);
          !why.empty())
        return why;
    // Appended, so any comments the caller put in before are kept.
    comments.emplace_back("REPLAYGAIN_TRACK_GAIN", replayGainText(loudness));
    comments.emplace_back("REPLAYGAIN_TRACK_PEAK", replayPeakText(loudness));
  }
  return "";
}

std::string replayGainText(const Loudness &loudness) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB",
                loudness.integrated ? replayGainReference - *loudness.integrated : 0.0);
  return text;
}

std::string replayPeakText(const Loudness &loudness) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", loudness.truePeak);
  return text;
}

std::string loudnessLine(const Loudness &loudness) {
  return (loudness.integrated ? decibels(*loudness.integrated) + " LUFS" : std::string("silent")) +
         " integrated, range " + decibels(loudness.range) + " LU, true peak " +
         decibels(loudness.truePeakDb()) + " dBTP";
}

std::string loudnessJson(const Loudness &loudness) {
  char seconds[32];
  // Seconds are frames over rate: 441000 frames at 44100 give "10.000".
  std::snprintf(seconds, sizeof seconds, "%.3f", double(loudness.frames) / loudness.rate);
  return "{\"integrated\":" + (loudness.integrated ? jsonNumber(*loudness.integrated) : "null") +
         ",\"range\":" + jsonNumber(loudness.range) +
         ",\"truePeak\":" + jsonNumber(loudness.truePeakDb()) + ",\"seconds\":" + seconds + "}";
}

} // namespace fcreplay::cli
