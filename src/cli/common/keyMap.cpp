// Which character or arrow is which of the player's keys.
#include "cli/common/keyMap.h"

namespace fcreplay::cli {

namespace {

// Each row gives one key to every character in its string, so "qQ" makes both cases quit.
struct CharacterKey {
  const char *characters;
  Key key;
};

// Rows are searched in order and the first match wins, so a character listed twice would take the
// earlier row's key.
constexpr CharacterKey characterKeys[] = {
    {"qQ", Key::quit},     {" ", Key::pause},         {"+=", Key::louder}, {"-_", Key::softer},
    {"n>", Key::nextSong}, {"p<", Key::previousSong}, {"1", Key::mute1},   {"2", Key::mute2},
    {"3", Key::mute3},     {"4", Key::mute4},         {"h?", Key::help},   {"mM", Key::model},
    {"lL", Key::led},      {"vV", Key::patterns},
};

} // namespace

// Each listed character is compared as an unsigned byte, so any value above 255 never matches and
// gives Key::none.
Key keyForCharacter(unsigned character) {
  for (const CharacterKey &entry : characterKeys)
    for (const char *c = entry.characters; *c != '\0'; ++c)
      if (static_cast<unsigned char>(*c) == character)
        return entry.key;
  return Key::none;
}

Key keyForArrow(Arrow arrow) {
  switch (arrow) {
  case Arrow::up:
    return Key::seekForward;
  case Arrow::down:
    return Key::seekBack;
  case Arrow::right:
    return Key::next;
  case Arrow::left:
    return Key::previous;
  }
  // Reached only for a value outside the four arrows.
  return Key::none;
}

} // namespace fcreplay::cli
