// Playlist files among the modules: an .m3u, .m3u8 or .pls name stands for
// the files it lists.
#pragma once

#include <string>
#include <vector>

namespace fcreplay::cli {

// True for a name ending in .m3u, .m3u8 or .pls (any case).
bool isPlaylistFile(const std::string &path);

// The modules with each playlist file replaced by its entries, in order: a
// relative entry is taken from the playlist's folder; comments are skipped,
// and URLs and playlists named inside a playlist are skipped with a message
// on standard error. A playlist that cannot be read is reported and leaves
// nothing; `failed` is then set.
std::vector<std::string> expandPlaylists(const std::vector<std::string> &modules, bool &failed);

} // namespace fcreplay::cli
