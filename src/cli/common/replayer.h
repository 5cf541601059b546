// The program's own entry for loading a module, as the player program has
// always had it: the module image and its size, the status of the last file
// read, readModuleFile and replayerOpen. The module plays on the program's one
// player.
#pragma once

#include <cstdint>
#include <string>

#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

// Bytes behind a module file's bytes in the image that readModuleFile makes;
// the engine writes its silent sequence over the image's last 8 bytes.
inline constexpr uint32_t spareBytes = 8;

// The image that was last handed to the player and its length (with the spare
// bytes), and the result of the last readModuleFile.
extern uint8_t *moduleImage;
extern uint32_t moduleSize;
extern int loadStatus;
// The player's message for the last load that it refused.
extern std::string loadMessage;

// Reads the whole file into a new buffer 8 bytes longer than the file (the
// spare bytes are 0), stores it in moduleImage and writes the file's length
// + 8 to *size. 0 on success; -1 when the file cannot be opened, sized or
// read in full ("fcreplay: File error" on standard error, no line break; moduleImage
// and *size are then left as they were); -2 when no buffer can be had.
int readModuleFile(const char *path, uint32_t *size);

// Takes the module image from the file at `path` (fromMemory false; data and
// size unused) or from `data`/`size` (fromMemory true; path unused; an image
// whose last 8 bytes are spare, as readModuleFile makes it) and starts the
// program's player on it at step 0. The player plays a copy: the image is
// not changed. Returns 0 on success, -1 when the image is not a module (or
// the file could not be read), -2 when no buffer could be had, -3 when the
// module holds no track step to play.
int replayerOpen(bool fromMemory, uint8_t *data, uint32_t size, const char *path);

// Why the last readModuleFile failed ("is a directory", "No such file or
// directory", ...); empty after a successful read.
const char *fileErrorText();

// The program's player.
Player &player();

} // namespace fcreplay::cli
