// The fcreplay program's door: reads the command line and sends each mode to
// its room (text commands, samples, details, batches, the file render,
// playback).
#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/commandLine.h"
#include "cli/common/playlistFile.h"
#include "cli/common/replayer.h"
#include "cli/common/session.h"
#include "cli/common/usage.h"
#include "cli/files/standardOutput.h"
#include "cli/optionTable.h"
#include "cli/play/playlist.h"
#include "cli/play/soundOut.h"
#include "cli/render/batch.h"
#include "cli/render/details.h"
#include "cli/render/fileRender.h"
#include "cli/render/sampleExport.h"
#include "cli/render/textCommands.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {

constexpr const char *defaultModule = "slipstream2.fc";

// --samples: the sound of each sample of one module, to files.
int runSamples(const Options &options) {
  if (options.modules.size() != 1)
    return usageError("--samples takes one module");
  if (options.output || options.info)
    return usageError("--samples writes sample files only; leave out -o and --info");
  const std::string &path = options.modules.front();
  if (int status = loadModule(path, options))
    return status;
  return exportSamples(player(), path, *options.samples, options);
}

// The modes that play no list of modules: --help, --version, --dump and
// --build, --list-devices, --samples. Their status, or nothing for the
// other modes.
std::optional<int> runOnItsOwn(const char *program, const Options &options) {
  if (options.help) {
    std::fputs(helpText(program).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("fcreplay %s\n", versionString());
    return 0;
  }
  if (options.dump || options.build) {
    if (options.modules.size() != 1)
      return usageError(options.dump ? "--dump takes one module file"
                                     : "--build takes one text file");
    const CommandOptions files{options.modules.front(), options.output.value_or(""), options.force};
    return options.dump ? runDump(files) : runBuild(files);
  }
  if (options.listDevices)
    return soundListDevices();
  if (options.samples)
    return runSamples(options);
  return std::nullopt;
}

// Raw PCM on a terminal would fill the screen with noise: refused unless
// forced, as compressors do. 0, or 1 after the message.
int refuseRawOnTerminal(const Options &options) {
  if (options.output && *options.output == "-" && isatty(STDOUT_FILENO) && !options.force) {
    std::fputs("fcreplay: standard output is a terminal: raw PCM is not written to it; "
               "send it to a file or a program (-o - > FILE, -o - | PROGRAM), or force it "
               "with -f\n",
               stderr);
    return 1;
  }
  return 0;
}

// The modules of the run: the playlist files stand for their entries (one
// that cannot be read sets `listFailed`, and counts as a module that could
// not be loaded), and with no module at all the original front end's
// default module stands in where it is at hand. 0, or the status after the
// message.
int listModules(const char *program, const Options &options, FILE *messages,
                std::vector<std::string> &paths, bool &listFailed) {
  paths = expandPlaylists(options.modules, listFailed);
  if (paths.empty() && !options.modules.empty()) {
    std::fputs("fcreplay: the playlists name no module to play\n", stderr);
    return 1;
  }
  if (!paths.empty())
    return 0;
  // The original front end's note, where its default module is at hand;
  // without it, the usage summary.
  if (access(defaultModule, F_OK) != 0) {
    std::fprintf(stderr,
                 "Usage: %s [OPTION]... [MODULE]...\n"
                 "Try 'fcreplay --help' for more information.\n",
                 program);
    return 2;
  }
  if (!options.quiet && !options.info) {
    std::fprintf(messages, "usage ::\n%s [FC_MODULE.smod/fc]\n\n", program);
    std::fprintf(messages, "%s\n",
                 "as you didn't provide any fc filename now\nI'm going to use "
                 "\"slipstream2.fc\" for you ;)\n\n");
  }
  paths.push_back(defaultModule);
  return 0;
}

// The list's modules sent to the room of the mode: a batch, --info, playback
// or the file render. A module list that could not be read makes a run that
// went well fail, but for --info --trace, whose status is the trace's.
int runModules(const Options &options, std::vector<std::string> &paths, bool listFailed,
               FILE *messages) {
  auto withLists = [&](int status) { return status == 0 && listFailed ? 1 : status; };
  if (options.seek && options.startGiven)
    return usageError("--seek and -s both choose where to start; give one of them");
  if (std::count(paths.begin(), paths.end(), std::string("-")) > 1)
    return usageError("standard input (-) can be read only once");
  const bool rendering = options.output.has_value();
  const bool batch = rendering && isBatchOutput(*options.output);
  if (options.formatGiven && !batch)
    return usageError(rendering ? "--format applies to -o FOLDER/; a single file's format comes "
                                  "from its name's ending"
                                : "--format applies to -o FOLDER/");
  if (batch)
    return withLists(renderBatch(paths, options));
  if (rendering && paths.size() > 1)
    return usageError("several modules are rendered into a folder: give -o FOLDER/");
  if (options.info)
    return options.trace ? showDetails(paths, options) : withLists(showDetails(paths, options));
  if (options.shuffle && paths.size() > 1) {
    std::random_device seed;
    std::shuffle(paths.begin(), paths.end(), std::mt19937(seed()));
  }
  if (!rendering)
    return withLists(playModules(paths, options));
  return withLists(renderFile(paths.front(), options, messages));
}

int runCommand(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "fcreplay";
  ParseResult parsed = parseOptions(argc, argv);
  if (!parsed.error.empty())
    return usageError(parsed.error);
  const Options &options = parsed.options;
  if (!options.quiet)
    for (const std::string &note : parsed.notes)
      std::fprintf(stderr, "fcreplay: %s\n", note.c_str());
  if (std::optional<int> status = runOnItsOwn(program, options))
    return *status;
  if (int status = refuseRawOnTerminal(options))
    return status;
  // Raw PCM goes to standard output, so the messages go to standard error.
  FILE *messages = options.output && options.format == FileFormat::raw ? stderr : stdout;
  std::vector<std::string> paths;
  bool listFailed = false;
  if (int status = listModules(program, options, messages, paths, listFailed))
    return status;
  return runModules(options, paths, listFailed, messages);
}

} // namespace

// Every output the program writes is checked, standard output last.
int run(int argc, char **argv) {
  ignoreBrokenPipe();
  return checkStandardOutput(runCommand(argc, argv));
}

} // namespace fcreplay::cli
