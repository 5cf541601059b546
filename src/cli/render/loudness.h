// Loudness as EBU R128 measures it (integrated loudness, loudness range and
// true peak) over a render, and what the program derives from it: the
// ReplayGain 2.0 track tags and the volume setting that brings a render to a
// chosen loudness.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/common/options.h"
#include "cli/files/taggedEncoder.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

struct Loudness {
  // LUFS; nothing for a render that stays below the absolute gate (-70 LUFS),
  // silence for instance.
  std::optional<double> integrated;
  double range = 0;          // LU
  double truePeak = 0;       // linear, 1.0 = full scale
  uint64_t frames = 0;       // frames measured
  uint32_t rate = 44100;     // their frames per second
  double truePeakDb() const; // dBTP; -infinity for silence
};

// ReplayGain 2.0's reference loudness.
inline constexpr double replayGainReference = -18.0;
// The ceiling that --normalize keeps the true peak below.
inline constexpr double normalizeCeiling = -1.0;

// Whether this build measures loudness (the Windows build does not).
bool loudnessAvailable();

// Feeds stereo frames at `rate` frames per second through the R128 meter.
class LoudnessMeter {
public:
  explicit LoudnessMeter(uint32_t rate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter &) = delete;
  LoudnessMeter &operator=(const LoudnessMeter &) = delete;
  // False when the meter could not be set up (no memory).
  bool ready() const;
  void add(const int16_t *frames, size_t frameCount);
  void add(const float *frames, size_t frameCount);
  Loudness result() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Measures what a render of `frames` frames from `options`' start would
// write: a player of its own plays `module` (a module file's bytes) with the
// options' start, mute, stereo, rate, model and fade, at `volume`; 16-bit
// samples, or the float render for --bits 24 and 32f. "" or why not.
std::string measureRender(ByteView module, const Options &options, int volume, uint64_t frames,
                          Loudness &out);

// The volume setting (percent, 0-400) that brings a render measured at
// volume 100 to `target` LUFS, lowered where needed so that the true peak
// stays below normalizeCeiling. `limitedBy` tells what set it: "loudness",
// "silence", or the limit that held it lower.
int normalizeVolume(const Loudness &at100, double target, std::string &limitedBy);

// What --normalize and --replaygain make of a render of `frames` frames of
// `player`'s module from the options' start: the volume to render at
// (options.volume without --normalize) and the ReplayGain comments. Each is
// measured by a player of its own. `note` tells the volume --normalize chose
// and what limited it. "" or why not.
std::string loudnessSettings(const Player &player, const Options &options, uint64_t frames,
                             int &volume, Comments &comments, std::string &note);

// The REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK values: "-3.21 dB",
// "0.987654".
std::string replayGainText(const Loudness &loudness);
std::string replayPeakText(const Loudness &loudness);

// "-16.2 LUFS integrated, range 5.3 LU, true peak -0.4 dBTP" and the JSON
// object {"integrated":-16.2,"range":5.3,"truePeak":-0.4,"seconds":123.456}.
std::string loudnessLine(const Loudness &loudness);
std::string loudnessJson(const Loudness &loudness);

} // namespace fcreplay::cli
