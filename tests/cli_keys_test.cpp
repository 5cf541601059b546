// The player's keys: every key the help names is one the terminal and the
// console decode, and the two aliases of a line do the same thing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/common/keyMap.h"
#include "cli/play/keyHelp.h"

namespace fcreplay::cli {
namespace {

// The single characters named in the first column of a key help line
// ("+, -  (also =, _)" gives + - = _), in order; words such as "Escape" or
// "left" are not characters.
std::vector<char> namedCharacters(const std::string &line) {
  std::vector<char> characters;
  std::istringstream words(line.substr(0, line.find("   ", 2)));
  for (std::string word; words >> word;) {
    if (word == "(also")
      continue;
    if (word.size() == 2 && (word[1] == ',' || word[1] == ')'))
      word.pop_back();
    if (word.size() == 1)
      characters.push_back(word[0]);
  }
  return characters;
}

TEST(PlayerKeys, EveryCharacterTheHelpNamesIsAKey) {
  std::istringstream help(keyHelpText());
  int lines = 0;
  for (std::string line; std::getline(help, line); ++lines) {
    SCOPED_TRACE(line);
    for (char c : namedCharacters(line))
      EXPECT_NE(keyForCharacter(static_cast<unsigned char>(c)), Key::none) << c;
  }
  EXPECT_EQ(lines, 11);
  EXPECT_EQ(keyForCharacter(' '), Key::pause);
}

TEST(PlayerKeys, AliasesAndCaseMeanTheSameKey) {
  const char *const pairs[] = {"qQ", "+=", "-_", "n>", "p<", "h?", "mM", "lL", "vV"};
  for (const char *pair : pairs) {
    SCOPED_TRACE(pair);
    EXPECT_NE(keyForCharacter(static_cast<unsigned char>(pair[0])), Key::none);
    EXPECT_EQ(keyForCharacter(static_cast<unsigned char>(pair[0])),
              keyForCharacter(static_cast<unsigned char>(pair[1])));
  }
  for (unsigned c : {0x1Bu, unsigned('x'), unsigned('5'), 0xE9u, 0x263Au})
    EXPECT_EQ(keyForCharacter(c), Key::none) << c;
}

TEST(PlayerKeys, DigitsMuteTheirChannel) {
  EXPECT_EQ(keyForCharacter('1'), Key::mute1);
  EXPECT_EQ(keyForCharacter('2'), Key::mute2);
  EXPECT_EQ(keyForCharacter('3'), Key::mute3);
  EXPECT_EQ(keyForCharacter('4'), Key::mute4);
}

} // namespace
} // namespace fcreplay::cli
