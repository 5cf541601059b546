// What the program's parts share: the song length cap, time text, the fade,
// and the module loader with its messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/common/options.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

// Songs that have not ended within this much song time count as endless.
inline constexpr uint32_t songCapSeconds = 3600;
// How far into a song --seek goes when no -l bounds it: the way there is
// rendered (a fraction of a second per hour of song time).
inline constexpr uint32_t seekCapSeconds = 24 * 3600;
inline constexpr uint64_t noLimit = UINT64_MAX;

// Time as m:ss.mmm (or m:ss) of `frames` at `rate` frames per second.
std::string clockText(uint64_t frames, bool millis = true, uint32_t rate = defaultSampleRate);

// Linear fade over the last `fade` frames of `total`: frame i (counted from
// `firstFrame`) gets the gain (total - i) / fade.
void applyFade(int16_t *frames, uint32_t count, uint64_t firstFrame, uint64_t total, uint64_t fade);
void applyFade(float *frames, uint32_t count, uint64_t firstFrame, uint64_t total, uint64_t fade);

// The frames a render from the player's position takes to reach the next
// tick and run it, and one frame more: a render of that many holds exactly
// one tick (the frames of the ticks vary where the rate is not a multiple
// of 50).
uint64_t framesThroughNextTick(const Player &player);

// Writes a message about a module to standard error; while `heldMessages`
// points to a string on the calling thread, appends it there instead, for a
// list to show when the module's turn comes.
void sayError(const std::string &text);
extern thread_local std::string *heldMessages;

// Loads the module at `path` ("-": standard input) into the program's player,
// reporting a failure on standard error in one line. 0 or the exit status.
int loadModule(const std::string &path, const Options &options);

// The damage of a module in one line: each section that reaches past the end
// of the file and by how much.
std::string damageText(const std::vector<Damage> &damage);

// The warning line (with its line break) for a module that plays with the
// sections named in `damage` cut short.
std::string damageWarning(const std::string &path, const std::vector<Damage> &damage);

// Puts the program's player at the start that -s and --seek ask for: the
// point where the song from step 0 reaches the step (with the speed and sound
// there), or the song time. The output rate of --rate and the render model
// and LED filter of --model and --led are set first, so that the way there
// is rendered in them. "" or the reason it cannot.
std::string seekToStart(Player &player, const Options &options);

// The number of frames to play from the player's position, from -t and -l
// (a pass ends in song time, counted from step 0); noLimit when unbounded.
// `onePass` asks for one pass when neither option is given; `endless` is set
// when that pass does not end within the cap.
uint64_t frameLimit(const Player &player, const Options &options, bool onePass, bool &endless);

// "" or why -s does not name a step of the module: the step, the track
// table's length and the valid steps, the same text in every mode.
std::string startStepProblem(const Player &player, const Options &options);

// "" or why a render bounded by passes has nothing left to play: its start
// (--seek or -s) lies at or past the end of the passes asked for. `total` is
// what frameLimit gave.
std::string startPastTheEnd(const Player &player, const Options &options, uint64_t total);

// A module's name for messages and tags: the file name without its folder and
// extension ("stdin" for "-").
std::string moduleTitle(const std::string &path);

} // namespace fcreplay::cli

namespace fcreplay::cli {

// Why standard input cannot give a module: it is a terminal, where the
// program would wait for bytes nobody types.
inline constexpr const char *notAModule = "not a Future Composer module (neither SMOD nor FC14)";

inline constexpr const char *standardInputIsTerminal =
    "a terminal, not a module; give one through a pipe or a redirection, as in "
    "fcreplay - < song.fc";

// Reads standard input, which is not a terminal, for a module: all of it, at
// most maxModuleBytes. Stops at the first four bytes when they are not a
// module's tag, so that a stream of something else is not read to its end.
// False with `why` set when it cannot be read, holds nothing or too much, or
// is not a module.
bool readStandardInput(std::vector<uint8_t> &bytes, std::string &why);

// Reads a module from standard input and starts the program's player on it
// (as replayerOpen does for a file): 0, or the replayerOpen result, or 1 with
// `why` set when standard input cannot be read or holds too much.
int loadStandardInput(std::string &why);

} // namespace fcreplay::cli
