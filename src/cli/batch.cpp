// Batch conversion. Workers take the modules in turn, each with a player of
// its own, and write FOLDER/NAME.EXT through the same writer as a single
// render (a temporary file renamed when complete; existing files are kept
// unless -f). The main thread draws one progress line.
#include "cli/batch.h"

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

#include "cli/session.h"
#include "cli/terminal.h"
#include "cli/writer.h"
#include "fcreplay/fcreplay.hpp"

namespace fcreplay::cli {

namespace {

const char *extensionOf(FileFormat format) {
  switch (format) {
  case FileFormat::flac:
    return ".flac";
  case FileFormat::ogg:
    return ".ogg";
  default:
    return ".wav";
  }
}

struct Job {
  std::string input;
  std::string output;
  std::string failure; // not empty: why the module was not written
};

// Renders one module with `player`; "" or why it failed.
std::string renderOne(Player &player, Job &job, const Options &options,
                      const std::vector<uint8_t> *standardInput) {
  Result loaded = job.input == "-" ? player.load(standardInput->data(), standardInput->size())
                                   : player.load(job.input.c_str());
  if (!loaded)
    return loaded.message;
  if (options.strict) {
    const std::vector<Damage> damage = player.damage();
    if (!damage.empty())
      return "truncated or damaged module: " + damage.front().text + " (refused by --strict)";
  }
  if (options.startStep != 0 && options.startStep >= player.trackSteps())
    return "start step " + std::to_string(options.startStep) + " is beyond the track table (" +
           std::to_string(player.trackSteps()) + " steps)";
  if (std::string why = seekToStart(player, options); !why.empty())
    return why;
  player.setMuteMask(options.muteMask);
  player.setStereo(options.stereo);
  player.setVolume(options.volume);
  bool endless = false;
  const uint64_t total = frameLimit(player, options, true, endless);
  AudioWriter writer;
  writer.setEncoding(options.flacLevel, options.oggQuality, moduleTitle(job.input));
  writer.setSamples(options.rate, options.bits);
  OutputTarget target;
  if (std::string refused = checkOutputTarget(job.output, job.input, options.force, target);
      !refused.empty())
    return refused;
  if (std::string error = writer.open(target, job.output, options.format, options.force, total);
      !error.empty())
    return error;
  // 24-bit and float files take the player's float render.
  const bool wide = options.bits != SampleBits::s16;
  std::vector<int16_t> buffer(wide ? 0 : 2 * 8192);
  std::vector<float> floats(wide ? 2 * 8192 : 0);
  for (uint64_t done = 0; done < total;) {
    if (KeyInput::stopSignalled()) {
      writer.abandon();
      return "interrupted";
    }
    auto count = static_cast<uint32_t>(std::min<uint64_t>(8192, total - done));
    std::string error;
    if (wide) {
      player.render(floats.data(), count);
      applyFade(floats.data(), count, done, total, options.fadeFrames);
      error = writer.write(floats.data(), count);
    } else {
      player.render(buffer.data(), count);
      applyFade(buffer.data(), count, done, total, options.fadeFrames);
      error = writer.write(buffer.data(), count);
    }
    if (!error.empty()) {
      writer.abandon();
      return error;
    }
    done += count;
  }
  return writer.finish();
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

int renderBatch(const std::vector<std::string> &paths, const Options &options) {
  std::string folder = *options.output;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
#ifdef _WIN32
    if (mkdir(folder.c_str()) != 0) {
#else
    if (mkdir(folder.c_str(), 0777) != 0) {
#endif
      std::fprintf(stderr, "fcreplay: cannot make the folder %s: %s\n", folder.c_str(),
                   std::strerror(errno));
      return 1;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "fcreplay: %s is not a folder\n", folder.c_str());
    return 1;
  }

  // Each input gets FOLDER/NAME.EXT; a name that a module before it took is
  // reported, and that module is not rendered.
  std::vector<Job> jobs;
  std::map<std::string, std::string> taken;
  for (const std::string &path : paths) {
    Job job;
    job.input = path;
    job.output = folder + "/" + moduleTitle(path) + extensionOf(options.format);
    if (auto [at, fresh] = taken.emplace(job.output, path); !fresh)
      job.failure = "would be written to " + job.output + " as " + at->second + " is; not rendered";
    jobs.push_back(job);
  }
  std::vector<uint8_t> standardInput;
  if (std::count(paths.begin(), paths.end(), std::string("-")) > 0) {
    uint8_t chunk[65536];
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0 &&
           standardInput.size() <= maxModuleBytes)
      standardInput.insert(standardInput.end(), chunk, chunk + got);
  }

  const bool show = !options.quiet;
  if (show) {
    std::printf("fcreplay %s\n", versionString());
    std::fputs("Plays Future Composer (SMOD and FC14) modules; press Escape to stop\n", stdout);
    std::fputs("=====================================\n", stdout);
    std::printf("Rendering %zu module%s to %s/...\n", paths.size(), paths.size() == 1 ? "" : "s",
                folder.c_str());
    std::fflush(stdout);
  }

  KeyInput signals(false);
  unsigned workers = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
  workers = std::clamp<unsigned>(workers, 1, unsigned(jobs.size()));
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      Player player; // one per worker
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        if (jobs[i].failure.empty())
          jobs[i].failure = renderOne(player, jobs[i], options, &standardInput);
        finished.fetch_add(1);
      }
    });
  const bool progress = show && isatty(STDOUT_FILENO);
  while (finished.load() < jobs.size()) {
    if (progress) {
      const size_t done = finished.load();
      char text[96];
      const int shown = std::snprintf(text, sizeof text, "%3zu%%  %zu of %zu modules",
                                      done * 100 / jobs.size(), done, jobs.size());
      std::printf("\r%s%s", text, lineEnd(size_t(std::max(shown, 0))).c_str());
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (std::thread &t : threads)
    t.join();
  if (progress) {
    std::fputs(("\r" + lineEnd(0)).c_str(), stdout);
    std::fflush(stdout);
  }

  size_t failed = 0;
  for (const Job &job : jobs)
    if (!job.failure.empty()) {
      std::fprintf(stderr, "fcreplay: %s: %s\n", job.input.c_str(), job.failure.c_str());
      ++failed;
    }
  if (show)
    std::printf("Wrote %zu of %zu files to %s/\n", jobs.size() - failed, jobs.size(),
                folder.c_str());
  if (failed > 0)
    std::fprintf(stderr, "fcreplay: %zu of %zu modules failed\n", failed, jobs.size());
  return failed > 0 ? 1 : 0;
}

} // namespace fcreplay::cli
