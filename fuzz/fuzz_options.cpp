// libFuzzer entry for the program's command line: the input is split at 0
// bytes into arguments, which go through the option parser, the output name
// checks that need no disk (the format by name, the length in seconds) and
// the escaping of names for the terminal and JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/commandLine.h"
#include "cli/common/safeText.h"
#include "cli/optionValues.h"

using namespace fcreplay::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096)
    return 0;
  std::vector<std::string> args{"fcreplay"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  args.push_back(current);
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const ParseResult parsed = parseOptions(int(args.size()), argv.data());
  (void)terminalText(parsed.error);
  for (const std::string &arg : args) {
    (void)formatForName(arg);
    (void)secondsToFrames(arg);
    const std::string shown = terminalText(arg);
    // What reaches the terminal holds no control character.
    for (char c : shown)
      if ((unsigned char)c < 0x20 || c == 0x7F)
        __builtin_trap();
    const std::string json = jsonString(arg);
    if (!validUtf8(json))
      __builtin_trap();
    (void)hexBytes(arg);
  }
  return 0;
}
