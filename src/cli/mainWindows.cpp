// Entry point of the Windows program: the command line is taken in UTF-16 and
// handed on in UTF-8, and the console shows UTF-8 while the program runs, so
// that file names in any script work.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/fileOpen.h"

int main() {
  int argc = 0;
  LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> arguments;
  if (wide != nullptr) {
    for (int i = 0; i < argc; ++i)
      arguments.push_back(fcreplay::utf8Text(wide[i]));
    LocalFree(wide);
  }
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A module read from standard input ("-") is binary.
  _setmode(_fileno(stdin), _O_BINARY);
  const UINT outputCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  const int status = fcreplay::cli::run(int(arguments.size()), argv.data());
  if (outputCodePage != 0)
    SetConsoleOutputCP(outputCodePage);
  return status;
}
