// Batch conversion. Workers take the modules in turn, each with a player of
// its own, and write FOLDER/NAME.EXT through the same writer as a single
// render (a temporary file renamed when complete; existing files are kept
// unless -f). The main thread draws one progress line.
#include "cli/render/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "cli/common/safeText.h"
#include "cli/common/session.h"
#include "cli/common/terminal.h"
#include "cli/files/filesApart.h"
#include "cli/files/writer.h"
#include "cli/render/fileRender.h"
#include "cli/render/stemFiles.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {

const char *extensionOf(FileFormat format) {
  switch (format) {
  case FileFormat::flac:
    return ".flac";
  case FileFormat::ogg:
    return ".ogg";
  case FileFormat::mp3:
    return ".mp3";
  case FileFormat::opus:
    return ".opus";
  default:
    return ".wav";
  }
}

struct Job {
  std::string input;
  std::string output;
  std::string warning;     // a line to show before the failures
  std::string failure;     // not empty: why the module was not written
  bool startStep = false;  // the failure is a start step outside the track table
  bool unreadable = false; // the failure is the file's, reported as for one module
  bool skipped = false;    // -n: a file of it exists; all are left as they are
  std::string existing;    // ... that file
  uint64_t frames = 0;     // the render's length, once known
};

// What the workers have done so far, for the progress line and the summary.
struct Progress {
  std::atomic<uint64_t> framesDone{0};  // rendered, in every job together
  std::atomic<uint64_t> framesKnown{0}; // the lengths of the jobs started
  std::atomic<size_t> jobsKnown{0};     // jobs whose length is known
};

// Loads the job's module into `player` ("-": standard input's bytes, read
// before); "" or why it cannot be rendered.
std::string loadJob(Player &player, Job &job, const Options &options,
                    const std::vector<uint8_t> *standardInput) {
  Result loaded = job.input == "-" ? player.load(standardInput->data(), standardInput->size())
                                   : player.load(job.input.c_str());
  if (!loaded) {
    job.unreadable =
        loaded.status == fcreplay::Status::fileError || loaded.status == fcreplay::Status::tooLarge;
    return loaded.message;
  }
  if (const std::vector<Damage> damage = player.damage(); !damage.empty()) {
    if (options.strict)
      return "truncated or damaged module: " + damage.front().text + " (refused by --strict)";
    job.warning = damageWarning(job.input == "-" ? "standard input" : job.input, damage);
  }
  return "";
}

// Renders one module with `player` through the stages of every file render
// (source, files, blocks, commit), counting its frames into `progress`; ""
// or why it failed.
std::string renderOne(Player &player, Job &job, const Options &options,
                      const std::vector<uint8_t> *standardInput, Progress &progress) {
  if (std::string why = loadJob(player, job, options, standardInput); !why.empty())
    return why;
  if (std::string why = startRender(player, options, job.startStep); !why.empty())
    return why;
  RenderPlan plan;
  if (std::string why = planLength(player, options, plan); !why.empty())
    return why;
  if (std::string why = planLoudness(player, options, plan); !why.empty())
    return why;
  job.frames = plan.total;
  progress.framesKnown += plan.total;
  ++progress.jobsKnown;
  OutputTarget target;
  if (std::string refused = checkOutputTarget(job.output, job.input, options.force, target);
      !refused.empty())
    return refused;
  RenderFiles files;
  if (std::string error = openRenderFiles(files, target, job.output, job.input, options, plan);
      !error.empty())
    return error;
  constexpr uint32_t blockFrames = 8192;
  const BlocksOutcome outcome =
      renderBlocks(player, options, blockFrames, plan.total, files,
                   {[](uint64_t) { return KeyInput::stopSignalled(); },
                    [&](uint32_t count) { progress.framesDone += count; }});
  if (outcome.end == BlocksEnd::stopped)
    return "interrupted";
  if (outcome.end != BlocksEnd::done)
    return outcome.error;
  return finishAudioFiles(files, options);
}

} // namespace

bool isBatchOutput(const std::string &output) {
  if (output.empty() || output == "-")
    return false;
  if (output.back() == '/')
    return true;
  struct stat st {};
  return stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Each input gets FOLDER/NAME.EXT, and with --stems its channel files
// beside it: every file of the run is known before anything is written.
// Two modules whose files meet (two modules of one name, or x.fc's channel
// file x.ch1.EXT and the module x.ch1.fc's mix) are refused as a usage
// error, so that no file is written twice and -f replaces only files that
// were there before the run. With -n a module any of whose files exists is
// left as it is. 0, or 2 after the message.
int planJobs(const std::vector<std::string> &paths, const Options &options,
             const std::string &folder, std::vector<Job> &jobs) {
  std::map<std::string, std::pair<std::string, std::string>> taken; // file: module, name
  for (const std::string &path : paths) {
    Job job;
    job.input = path;
    job.output = folder + "/" + moduleTitle(path) + extensionOf(options.format);
    std::vector<std::string> files{job.output};
    for (uint32_t channel = 0; options.stems && channel < 4; ++channel)
      files.push_back(stemPath(job.output, channel));
    for (const std::string &file : files) {
      const FileId id = fileIdOf(file);
      const std::string key =
          id.exists ? std::to_string(id.device) + ":" + std::to_string(id.inode) : id.path;
      if (auto [at, fresh] = taken.emplace(key, std::pair{path, file}); !fresh) {
        std::fprintf(stderr,
                     "fcreplay: %s and %s would both write %s; give the modules different names "
                     "or render them apart\n",
                     terminalText(at->second.first).c_str(), terminalText(path).c_str(),
                     terminalText(file).c_str());
        std::fputs("Try 'fcreplay --help' for more information.\n", stderr);
        return 2;
      }
      struct stat existing {};
      if (options.skipExisting && !job.skipped && stat(file.c_str(), &existing) == 0) {
        job.skipped = true;
        job.existing = file;
      }
    }
    jobs.push_back(job);
  }
  return 0;
}

// Makes the batch's folder; 0, or 1 after the message.
int makeFolder(const std::string &folder) {
#ifdef _WIN32
  if (mkdir(folder.c_str()) != 0) {
#else
  if (mkdir(folder.c_str(), 0777) != 0) {
#endif
    std::fprintf(stderr, "fcreplay: cannot make the folder %s: %s\n", terminalText(folder).c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

// No output may be one of the modules (a module that another module's
// output name leads to, or standard input's file): such a job fails.
void refuseOutputsThatAreInputs(const std::vector<std::string> &paths, std::vector<Job> &jobs) {
  std::vector<std::pair<FileId, const std::string *>> inputs;
  for (const std::string &path : paths)
    inputs.emplace_back(fileIdOf(path, 0), &path);
  for (Job &job : jobs) {
    if (!job.failure.empty())
      continue;
    const FileId output = fileIdOf(job.output);
    if (!output.exists)
      continue;
    for (const auto &[input, path] : inputs)
      if (input == output) {
        job.failure = "would be written to " + terminalText(job.output) + ", which is " +
                      (*path == "-" ? std::string("standard input") : terminalText(*path)) +
                      ", a module of this run; not rendered";
        break;
      }
  }
}

// Standard input's module, read once for the jobs that name "-"; those jobs
// fail when it is a terminal or cannot be read.
std::vector<uint8_t> readStandardInputFor(const std::vector<std::string> &paths,
                                          std::vector<Job> &jobs) {
  std::vector<uint8_t> standardInput;
  if (isatty(STDIN_FILENO)) {
    for (Job &job : jobs)
      if (job.input == "-" && job.failure.empty())
        job.failure = standardInputIsTerminal;
  } else if (std::count(paths.begin(), paths.end(), std::string("-")) > 0) {
    std::string why;
    if (!readStandardInput(standardInput, why))
      for (Job &job : jobs)
        if (job.input == "-" && job.failure.empty())
          job.failure = why;
  }
  return standardInput;
}

using Clock = std::chrono::steady_clock;

// The progress line: the music rendered, how fast, and the time left (the
// jobs not yet started are taken to be as long as the ones started).
void drawProgress(const Progress &progress, size_t done, size_t jobs, Clock::time_point started) {
  const uint64_t frames = progress.framesDone.load();
  const uint64_t known = progress.framesKnown.load();
  const size_t knownJobs = progress.jobsKnown.load();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::string text = std::to_string(done) + " of " + std::to_string(jobs) + " modules  " +
                     clockText(frames, false) + " of music";
  if (seconds > 0.5 && frames > 0) {
    const double rate = double(frames) / seconds; // frames per second
    const double expected = knownJobs > 0 ? double(known) * double(jobs) / double(knownJobs) : 0;
    char tail[64];
    std::snprintf(tail, sizeof tail, "  %.0fx", rate / sampleRate);
    text += tail;
    if (expected > double(frames))
      text += "  " + clockText(uint64_t((expected - double(frames)) / rate * sampleRate), false) +
              " left";
  }
  std::printf("\r%s%s", text.c_str(), lineEnd(text.size()).c_str());
  std::fflush(stdout);
}

// Renders the jobs on -j workers (one player each), drawing the progress
// line on a terminal until the last one is done.
void runWorkers(std::vector<Job> &jobs, const Options &options,
                const std::vector<uint8_t> &standardInput, bool show, Clock::time_point started) {
  unsigned workers = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
  workers = std::clamp<unsigned>(workers, 1, unsigned(jobs.size()));
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  Progress progress;
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      Player player; // one per worker
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        if (jobs[i].failure.empty() && !jobs[i].skipped)
          jobs[i].failure = renderOne(player, jobs[i], options, &standardInput, progress);
        finished.fetch_add(1);
      }
    });
  const bool drawing = show && isatty(STDOUT_FILENO);
  while (finished.load() < jobs.size()) {
    if (drawing)
      drawProgress(progress, finished.load(), jobs.size(), started);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (std::thread &t : threads)
    t.join();
  if (drawing) {
    std::fputs(("\r" + lineEnd(0)).c_str(), stdout);
    std::fflush(stdout);
  }
}

// The end of a batch: the warnings, each failure and skipped module, the
// summary line and the exit status.
int reportBatch(const std::vector<Job> &jobs, const Options &options, const std::string &folder,
                Clock::time_point started) {
  const bool show = !options.quiet;
  for (const Job &job : jobs)
    std::fputs(job.warning.c_str(), stderr);
  size_t failed = 0, skipped = 0;
  uint64_t music = 0;
  for (const Job &job : jobs) {
    if (!job.failure.empty()) {
      std::fprintf(stderr, "fcreplay: %s%s: %s\n", job.unreadable ? "File error: " : "",
                   terminalText(job.input).c_str(), job.failure.c_str());
      ++failed;
    } else if (job.skipped) {
      if (show)
        std::printf("%s: not rendered, as %s exists (-n)\n", terminalText(job.input).c_str(),
                    terminalText(job.existing).c_str());
      ++skipped;
    } else {
      music += job.frames;
    }
  }
  if (show) {
    // The summary: files, the music in them, the time it took and the speed.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::string summary = "Wrote " + std::to_string(jobs.size() - failed - skipped) + " of " +
                          std::to_string(jobs.size()) + " files to " + terminalText(folder) + "/";
    if (skipped > 0)
      summary += " (" + std::to_string(skipped) + " left as they exist)";
    char figures[96];
    std::snprintf(figures, sizeof figures, ": %s of music in %.1f s", clockText(music).c_str(),
                  seconds);
    summary += figures;
    if (seconds > 0 && music > 0) {
      std::snprintf(figures, sizeof figures, ", %.0fx real time",
                    double(music) / sampleRate / seconds);
      summary += figures;
    }
    std::printf("%s\n", summary.c_str());
  }
  if (failed > 0)
    std::fprintf(stderr, "fcreplay: %zu of %zu modules failed\n", failed, jobs.size());
  // -s beyond the only module's track table is a usage mistake, as in a
  // single render.
  if (jobs.size() == 1 && jobs.front().startStep) {
    std::fputs("Try 'fcreplay --help' for more information.\n", stderr);
    return 2;
  }
  return failed > 0 ? 1 : 0;
}

} // namespace

// A batch: the folder checked, every file planned, the folder made, the jobs
// rendered by the workers, the outcome reported.
int renderBatch(const std::vector<std::string> &paths, const Options &options) {
  std::string folder = *options.output;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  struct stat st {};
  const bool folderExists = stat(folder.c_str(), &st) == 0;
  if (folderExists && !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "fcreplay: %s is not a folder\n", terminalText(folder).c_str());
    return 1;
  }
  std::vector<Job> jobs;
  if (int status = planJobs(paths, options, folder, jobs); status != 0)
    return status;
  if (!folderExists)
    if (int status = makeFolder(folder); status != 0)
      return status;
  refuseOutputsThatAreInputs(paths, jobs);
  const std::vector<uint8_t> standardInput = readStandardInputFor(paths, jobs);

  const bool show = !options.quiet;
  if (show) {
    std::printf("Rendering %zu module%s to %s/...\n", paths.size(), paths.size() == 1 ? "" : "s",
                terminalText(folder).c_str());
    std::fflush(stdout);
  }
  KeyInput signals(false); // stop signals end the renders between blocks
  const auto started = Clock::now();
  runWorkers(jobs, options, standardInput, show, started);
  return reportBatch(jobs, options, folder, started);
}

} // namespace fcreplay::cli
