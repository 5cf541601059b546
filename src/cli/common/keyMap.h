// The player's keys: what each means, and which typed character or arrow
// stands for which. The POSIX terminal and the Windows console decode their
// input through the same map, so the two programs take the same keys.
#pragma once

namespace fcreplay::cli {

enum class Key {
  none,
  quit,
  pause,
  previous, // track step
  next,     // track step
  louder,
  softer,
  seekBack,     // 10 seconds
  seekForward,  // 10 seconds
  previousSong, // the module before in the list
  nextSong,     // the module after in the list
  mute1,        // mute1 + j toggles channel j + 1
  mute2,
  mute3,
  mute4,
  help,
  model,    // the next render model
  led,      // the LED filter on / off
  patterns, // the pattern view on or off
};

// The key a typed character stands for; Key::none for any other. Escape is
// not among them: a terminal sends it as the start of other keys too.
Key keyForCharacter(unsigned character);

enum class Arrow { up, down, right, left };
// Up and down seek, right and left step through the track.
Key keyForArrow(Arrow arrow);

} // namespace fcreplay::cli
