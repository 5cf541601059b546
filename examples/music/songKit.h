// Helpers shared by the demo songs: pattern rows from text, track steps from
// per-channel bar lists, and the instrument sounds (waveforms and drum
// samples) that the songs compute instead of loading.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/moduleBuilder.h"

namespace fcreplay::music {

// Rows from text, one whitespace-separated token per row ("|" tokens are
// ignored, for bar lines):
//   .       empty row
//   C-2     note with the default volume sequence `inst`
//   C-2@3   note with volume sequence 3
//   C-2^    note with portamento on (the next row's info byte is the
//           portamento parameter)
//   ~N      empty row with info byte N (decimal): a portamento parameter,
//           64 to switch portamento off, 64 + N to take N for one row only
//   !       FC14 pattern end (0x49): the rest of the pattern is not played
//   x       drum-style letter: any letter listed in `letters`, a note C-2
//           with that letter's volume sequence
std::vector<kit::Row> rows(const std::string &text, uint8_t inst = 0,
                           const std::map<char, uint8_t> &letters = {});

// Name of the note `semitones` above (or below) the named one, e.g.
// "A-1", 3 -> "C-2".
std::string shiftNote(const std::string &name, int semitones);

// The rows of `a` followed by those of `b`.
std::vector<kit::Row> join(std::vector<kit::Row> a, const std::vector<kit::Row> &b);

// Volume sequence data: `head`, then the plain volumes from, from - step,
// ... down to 0, then the end command.
std::vector<uint8_t> withFade(std::vector<uint8_t> head, int from, int step);

// One track step as rows: each channel's rows (at most 32; fewer rows are
// padded with empty ones unless they end with an FC14 0x49 marker), its
// transposes and the step's speed byte (0 keeps the speed in force).
struct StepRows {
  std::array<std::vector<kit::Row>, 4> channels;
  std::array<int8_t, 4> transpose{};
  std::array<int8_t, 4> soundTranspose{};
  uint8_t speed = 0;
};

// Puts the rows of every step into the module's patterns, reusing a pattern
// wherever the same rows come again, and writes the track table.
void arrange(kit::ModuleDesc &module, const std::vector<StepRows> &steps);

// Sound data is computed with integer arithmetic only, so that every
// compiler and machine builds byte-identical modules.

// Sine of a phase (2^32 is a full turn), scaled to -32767..32767.
int32_t fixedSine(uint32_t phase);

// Waveform of `bytes` bytes built from harmonics: weight[h] is the weight of
// harmonic h + 1 (negative weights invert it); the result is scaled so that
// its largest value is `peak`.
std::vector<int8_t> harmonics(size_t bytes, const std::vector<int> &weight, int peak = 110);

// Drum samples for a playback rate of `rate` bytes per second. Each begins
// with two zero bytes so that a one-word repeat region at its start is
// silent.
std::vector<int8_t> kickDrum(uint32_t rate);
std::vector<int8_t> snareDrum(uint32_t rate, uint32_t seed);
// `millis`: length in milliseconds; the level falls to 1/e in a fifth of it.
std::vector<int8_t> hiHat(uint32_t rate, uint32_t millis, uint32_t seed);

// Bytes per second that a voice steps through at period table index `index`
// (0 to 47), truncated.
uint32_t playbackRate(int index);

} // namespace fcreplay::music
