// The rules between options: the combinations refused as usage errors, in the
// order they are checked, and the notes for options that will do nothing.
#pragma once

#include <string>
#include <vector>

#include "cli/common/options.h"

namespace fcreplay::cli {

// What the command line gave, for the rules: the options with their times in
// frames, and whether --solo and -m/--mute were given.
struct GivenOptions {
  const Options &options;
  bool soloGiven = false;
  bool muteGiven = false;
};

// The message of the first rule the options break; "" when they break none.
std::string checkCombinations(const GivenOptions &given);

// One line for each option given that will do nothing: an encoder setting
// for another format, a fade longer than the render.
std::vector<std::string> idleOptionNotes(const Options &options);

} // namespace fcreplay::cli
