// The option table: every row is whole and found by its own names, so that an
// option added as one row is parsed, applied and listed by --help (whose
// entries the program test holds against the manual).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "cli/optionTable.h"

namespace fcreplay::cli {
namespace {

TEST(OptionTable, EveryRowIsWholeAndFoundByItsNames) {
  std::set<std::string> longNames;
  std::set<char> shortNames;
  for (const OptionRow &row : optionRows()) {
    const std::string name = row.longName;
    SCOPED_TRACE(name);
    EXPECT_TRUE(longNames.insert(name).second) << "a second row named --" << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
    if (row.shortName != 0) {
      EXPECT_TRUE(shortNames.insert(row.shortName).second)
          << "a second row named -" << row.shortName;
      EXPECT_EQ(findShortOption(row.shortName), &row);
    }
    int matches = 0;
    EXPECT_EQ(findLongOption(name, matches), &row);
    EXPECT_EQ(matches, 1);
    EXPECT_NE(row.action, nullptr);
    EXPECT_EQ(std::string(row.valueName).empty(), row.value == OptionValue::none);
    // An optional value is only ever --name=VALUE, and --name= needs its own message.
    EXPECT_EQ(row.emptyValueError != nullptr, row.value == OptionValue::optional);
    // The help lines start at column 25 and end before column 80.
    std::istringstream help(row.help);
    int lines = 0;
    for (std::string line; std::getline(help, line); ++lines)
      EXPECT_LE(line.size(), 54u) << line;
    EXPECT_GE(lines, 1);
  }
  EXPECT_EQ(findShortOption('Z'), nullptr);
}

} // namespace
} // namespace fcreplay::cli
