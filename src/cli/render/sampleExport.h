// --samples DIR: every sound the module holds (its samples, the entries of its
// sample packs and the waveforms it has) as a mono 8-bit WAV file of its own,
// with the repeat region as the `smpl` chunk's loop, and an index.txt that
// lists them. For remixers and trackers that import samples.
#pragma once

#include <string>

#include "cli/common/options.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

// The rate the files carry: the note C-3 (period 428) on a PAL Amiga,
// 3546895 / 428 Hz, as trackers take a sample's rate; MIDI unity note 60.
inline constexpr uint32_t amigaC3Rate = 8287;

// Writes the files of `player`'s module into `folder` (made if missing);
// `input` is the module's path, for messages. 0 or the exit status.
int exportSamples(const Player &player, const std::string &input, const std::string &folder,
                  const Options &options);

// The file name of a sound: "sound03.wav", "sound03-entry05.wav" (entry 5 of
// the pack in sample 3), "sound12.wav" (waveform 2).
std::string soundFileName(const SoundData &sound);

} // namespace fcreplay::cli
