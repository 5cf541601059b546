/*
 * Lists each demo song's module file name beside the function composing it.
 */
#include "songs.h"

namespace fcreplay::music {

const std::vector<Song> &allSongs() {
  static const std::vector<Song> songs = {
      {"dawnpatrol.fc", dawnPatrol},
      {"tidepool.smod", tidepool},
  };
  return songs;
}

} // namespace fcreplay::music
