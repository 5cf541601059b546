// The demo songs, composed with the module builder. Each function returns the
// readable description; examples/music/<name>.fc or .smod holds the module
// that tools/music/makesongs builds from it.
#pragma once

#include <string>
#include <vector>

#include "kit/moduleBuilder.h"

namespace fcreplay::music {

// "Dawn Patrol": FC14, A minor, 125 beats per minute, about 71 seconds.
kit::ModuleDesc dawnPatrol();
// "Tidepool": SMOD, D major, about 107 beats per minute, about 63 seconds.
kit::ModuleDesc tidepool();

struct Song {
  std::string file; // name of the module file in examples/music
  kit::ModuleDesc (*compose)();
};

// Every demo song, with the file it is kept in.
const std::vector<Song> &allSongs();

} // namespace fcreplay::music
