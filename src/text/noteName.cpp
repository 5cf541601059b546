/*
 * Converts between note indices and note names: an index splits into a semitone (index mod 12) and
 * an octave (index / 12), and parseNoteName runs that split backwards.
 */
#include "text/noteName.h"

#include <cctype>

namespace fcreplay::text {

namespace {
constexpr const char *semitoneNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                           "F#", "G-", "G#", "A-", "A#", "B-"};
} // namespace

std::string noteName(uint8_t index) {
  // Example: index 34 gives semitone 34 % 12 = 10, which is "A#", and octave 34 / 12 = 2, so the
  // name is "A#2".
  return semitoneNames[index % 12] + std::to_string(index / 12);
}

std::optional<uint8_t> parseNoteName(std::string_view name) {
  if (name.size() < 3 || name.size() > 4)
    return std::nullopt;
  // Only the letter is folded to upper case; the second character must be '-' or '#' exactly as in
  // the table.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  for (int semitone = 0; semitone < 12; ++semitone) {
    if (semitoneNames[semitone][0] != letter || semitoneNames[semitone][1] != name[1])
      continue;
    int octave = 0;
    for (char c : name.substr(2)) {
      if (c < '0' || c > '9')
        return std::nullopt;
      octave = octave * 10 + (c - '0');
    }
    // A two-digit octave may not begin with 0, so each index has one spelling; "G-10" is 10*12+7 =
    // 127 and passes, "A-10" is 129 and fails below.
    if (name.size() == 4 && name[2] == '0')
      return std::nullopt; // "C-01"
    const int index = octave * 12 + semitone;
    if (index > 127)
      return std::nullopt;
    return static_cast<uint8_t>(index);
  }
  return std::nullopt;
}

} // namespace fcreplay::text
