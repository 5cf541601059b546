// Note names of the text form: a period table index as letter, sharp or
// dash, and octave ("C-0" is index 0, "A#2" is 34, "G-10" is 127).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fcreplay::text {

// The name of note index 0 to 127.
std::string noteName(uint8_t index);

// The index of a name such as "c#3" (any case); nothing when the text is not
// a note name or the note lies above index 127.
std::optional<uint8_t> parseNoteName(std::string_view name);

} // namespace fcreplay::text
