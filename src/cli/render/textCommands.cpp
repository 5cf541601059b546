// --dump and --build: a module into its text form, a text into a module.
#include "cli/render/textCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "cli/common/safeText.h"
#include "cli/files/fileCommit.h"
#include "cli/files/standardOutput.h"
#include "support/fileOpen.h"
#include "text/moduleText.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fcreplay::cli {

namespace {

using text::buildModule;
using text::BuildResult;
using text::describe;
using text::dumpModule;
using text::isModule;
using text::maxModuleBytes;

void complain(const std::string &message) {
  std::fprintf(stderr, "fcreplay: %s\n", message.c_str());
}

// Reads a whole file (or standard input for "-"), up to `limit` bytes; a
// text stops at its first NUL byte, which no text holds.
bool readAll(const std::string &path, uint64_t limit, bool text, std::string &out,
             std::string &error) {
  const std::string name = path == "-" ? "standard input" : terminalText(path);
  std::FILE *in = stdin;
  if (path != "-") {
    std::string why;
    in = openRegularStream(path.c_str(), why);
    if (in == nullptr) {
      error = name + ": " + why;
      return false;
    }
  } else {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    if (!text && isatty(fileno(stdin))) {
      error = name + ": a terminal, not a module; give one through a pipe or a redirection";
      return false;
    }
  }
  char buffer[65536];
  bool ok = true;
  while (true) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n > 0 && out.size() + n > limit) {
      error = name + ": larger than " + std::to_string(limit >> 20) + " MiB";
      ok = false;
      break;
    }
    if (text && std::memchr(buffer, 0, n) != nullptr) {
      error = name + ": not a module text (it holds a NUL byte)";
      ok = false;
      break;
    }
    out.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(in)) {
        error = name + ": " + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  if (in != stdin)
    std::fclose(in);
  return ok;
}

} // namespace

int runDump(const CommandOptions &options) {
  std::string bytes, error;
  if (!readAll(options.input, maxModuleBytes, false, bytes, error)) {
    complain(error);
    return 1;
  }
  const std::span<const uint8_t> module(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size());
  if (!isModule(module)) {
    complain((options.input == "-" ? std::string("standard input") : terminalText(options.input)) +
             ": not a Future Composer module (neither SMOD nor FC14)");
    return 1;
  }
  const std::string text = dumpModule(module);
  const std::string output = options.output.empty() ? "-" : options.output;
  FileCommit file;
  error = file.open(output, options.input, options.force);
  if (error.empty())
    error = file.write(text.data(), text.size());
  if (error.empty())
    error = file.finish();
  if (!error.empty()) {
    // A reader that has gone (--dump | head) ends the program quietly, as
    // any other output to standard output does.
    if (output == "-" && file.error() == EPIPE)
      endByBrokenPipe();
    complain(error);
    return 1;
  }
  return 0;
}

int runBuild(const CommandOptions &options) {
  std::string text, error;
  // A text is at most a few times the size of its module.
  if (!readAll(options.input, uint64_t(maxModuleBytes) * 8, true, text, error)) {
    complain(error);
    return 1;
  }
  const BuildResult built = buildModule(text);
  if (!built.ok) {
    const std::string name = options.input == "-" ? "standard input" : terminalText(options.input);
    complain(name + ":" + describe(built.error));
    return 1;
  }
  error = writeWholeFile(options.output, options.input, options.force, built.bytes.data(),
                         built.bytes.size());
  if (!error.empty()) {
    complain(error);
    return 1;
  }
  return 0;
}

} // namespace fcreplay::cli
