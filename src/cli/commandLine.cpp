// The command line: reading the arguments, the options by the option table,
// then the rules between them.
#include "cli/commandLine.h"

#include "cli/optionRules.h"
#include "cli/optionTable.h"
#include "cli/optionValues.h"

namespace fcreplay::cli {

namespace {

// The command line as it is read: `at` is the argument being read, and an
// option's value may be the one after it.
struct ArgumentList {
  int argc;
  char **argv;
  int at;

  // The next argument, taken as a value; nothing at the end of the line.
  std::optional<std::string> takeValue() {
    if (at + 1 >= argc || argv[at + 1] == nullptr)
      return std::nullopt;
    return argv[++at];
  }
};

std::string needsValue(const OptionRow &row) {
  return "option " + optionName(row) + " needs a value";
}

// --name, --name=VALUE or --name VALUE, the name as a whole or abbreviated
// to a beginning no other option shares; "" or a usage error.
std::string readLongOption(const std::string &arg, ArgumentList &args, OptionState &state) {
  std::string name = arg.substr(2);
  std::optional<std::string> attached;
  if (size_t eq = name.find('='); eq != std::string::npos) {
    attached = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  int matches = 0;
  const OptionRow *row = findLongOption(name, matches);
  if (matches != 1)
    return (matches == 0 ? "unknown option '" : "ambiguous option '") + arg + "'";
  switch (row->value) {
  case OptionValue::required:
    if (!attached)
      attached = args.takeValue();
    if (!attached)
      return needsValue(*row);
    break;
  case OptionValue::optional:
    if (attached && attached->empty())
      return row->emptyValueError;
    break;
  case OptionValue::none:
    if (attached)
      return "option --" + std::string(row->longName) + " takes no value";
    break;
  }
  return applyOption(state, *row, attached.value_or(""));
}

// One or more short options: -qf, -t30, -t 30; "" or a usage error.
std::string readShortOptions(const std::string &arg, ArgumentList &args, OptionState &state) {
  for (size_t k = 1; k < arg.size(); ++k) {
    const OptionRow *row = findShortOption(arg[k]);
    if (row == nullptr)
      return std::string("unknown option '-") + arg[k] + "'";
    std::optional<std::string> value;
    if (row->value == OptionValue::required) {
      // The rest of the cluster is the value, else the next argument.
      value = k + 1 < arg.size() ? arg.substr(k + 1) : args.takeValue();
      if (!value)
        return needsValue(*row);
      k = arg.size();
    }
    if (std::string error = applyOption(state, *row, value.value_or("")); !error.empty())
      return error;
  }
  return "";
}

// Reads every argument: the options into `state`, the others (and all after
// "--") as modules; "" or the first usage error.
std::string readArguments(int argc, char **argv, OptionState &state) {
  Options &options = state.options;
  bool optionsEnded = false;
  for (ArgumentList args{argc, argv, 1}; args.at < argc && argv[args.at] != nullptr; ++args.at) {
    const std::string arg = argv[args.at];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!options.module)
        options.module = arg;
      options.modules.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string error =
        arg[1] == '-' ? readLongOption(arg, args, state) : readShortOptions(arg, args, state);
    if (!error.empty())
      return error;
  }
  return "";
}

// What the options give once all are read: --solo as mutes, and the times
// (checked as they came) in frames of the chosen rate.
void finishOptions(OptionState &state) {
  Options &options = state.options;
  if (state.soloGiven)
    options.muteMask |= ~state.soloMask & 0xF;
  if (state.seconds)
    options.frames = timeToFrames(*state.seconds, options.rate);
  if (state.fade)
    options.fadeFrames = timeToFrames(*state.fade, options.rate).value_or(0);
  if (state.seek)
    options.seek = timeToFrames(*state.seek, options.rate);
}

} // namespace

ParseResult parseOptions(int argc, char **argv) {
  ParseResult result;
  OptionState state{result.options};
  result.error = readArguments(argc, argv, state);
  if (!result.error.empty())
    return result;
  const bool muteGiven = result.options.muteMask != 0; // before --solo adds its mutes
  finishOptions(state);
  result.error = checkCombinations({result.options, state.soloGiven, muteGiven});
  if (result.error.empty())
    result.notes = idleOptionNotes(result.options);
  return result;
}

} // namespace fcreplay::cli
