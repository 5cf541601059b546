// The program's options as one table: each row's names, value, help lines and
// the action that records it in the Options; --help is built from the rows.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/common/options.h"

namespace fcreplay::cli {

// What the options build up while the command line is read.
struct OptionState {
  Options &options;
  unsigned soloMask = 0; // --solo's channels, made into mutes at the end
  bool soloGiven = false;
  // The times of -t, --fade and --seek as given: they become frames once
  // the rate (-r, anywhere on the line) is known.
  std::optional<std::string> seconds{}, fade{}, seek{};
};

// none: a switch; required: -x VALUE, -xVALUE, --name VALUE or --name=VALUE;
// optional: --name alone, or --name=VALUE.
enum class OptionValue { none, required, optional };

// The parts of --help, in their order.
enum class OptionSection {
  output,
  length,
  playing,
  sound,
  stems,
  loops,
  loudness,
  information,
  samples,
  moduleText
};

struct OptionRow {
  char shortName; // 0: long only
  const char *longName;
  OptionValue value;
  const char *valueName; // as --help names it: FILE, N...
  OptionSection section;
  const char *help; // its lines in --help, joined by '\n'
  // Records the option's value; nothing, or what the value should have been.
  const char *(*action)(OptionState &state, const std::string &value);
  // An optional value written as --name= (nothing after the '='): refused
  // with this message.
  const char *emptyValueError = nullptr;
};

std::span<const OptionRow> optionRows();

// The row whose short name is `name`; nullptr for none.
const OptionRow *findShortOption(char name);

// The row whose long name is `name` or the only one that begins with it;
// `matches` counts the rows it begins (1 when it is a whole name).
const OptionRow *findLongOption(const std::string &name, int &matches);

// "-o/--output" or "--fade", as messages name an option.
std::string optionName(const OptionRow &row);

// The --help text, built from the option table (optionTable.cpp).
std::string helpText(const char *program);

// Runs the row's action; "" or the message for a bad value.
std::string applyOption(OptionState &state, const OptionRow &row, const std::string &value);

} // namespace fcreplay::cli
