// The fcreplay program run as a whole: messages, exit statuses, every option,
// file rendering and playback on a capture device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

namespace fs = std::filesystem;
using namespace fcreplay;

namespace {

const std::string binary = FCREPLAY_BINARY;
const std::string alsaConfig = std::string(FCREPLAY_SOURCE_DIR) + "/tests/alsa/asound.conf";

struct Outcome {
  int status = -1; // exit status; 128 + n for a signal n
  std::string out, err;
  double seconds = 0;     // from the start to the end
  bool signalled = false; // setup.signalWhen came true while it ran
  double afterSignal = 0; // seconds from the signal to the end
};

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RunSetup {
  fs::path cwd;
  std::string input;                      // standard input's bytes
  bool inputMayStayUnread = false;        // the program may stop reading early
  bool inputFromPipe = false;             // keep the pipe open, write input late
  std::string inputFile;                  // not empty: standard input is this file
  std::map<std::string, std::string> env; // added to the environment
  // Not empty: `signal` is sent once this is true of the running program
  // (its process id, and the reading end of its standard output when that is
  // a pipe), polled every few milliseconds.
  std::function<bool(pid_t, int)> signalWhen;
  int signal = SIGTERM;
  std::string stdoutTo;          // not empty: standard output goes to this file
  bool stdoutClosedPipe = false; // standard output is a pipe nobody reads from
  bool stdoutStuckPipe = false;  // ... a pipe that is never read, kept open
  uid_t user = 0;                // not 0: run as this user and group id
};

// Runs the program with `args` in `setup.cwd`; standard output and error are
// captured through files.
Outcome runProgram(const std::vector<std::string> &args, const RunSetup &setup) {
  fs::path outPath = setup.cwd / ".stdout", errPath = setup.cwd / ".stderr";
  int inPipe[2], outPipe[2];
  EXPECT_EQ(pipe(inPipe), 0);
  EXPECT_EQ(pipe(outPipe), 0);
  if (setup.stdoutClosedPipe)
    close(outPipe[0]);
  const auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(setup.cwd.c_str()) != 0)
      _exit(120);
    for (const auto &[name, value] : setup.env)
      setenv(name.c_str(), value.c_str(), 1);
    dup2(setup.inputFile.empty() ? inPipe[0] : open(setup.inputFile.c_str(), O_RDONLY), 0);
    close(inPipe[0]);
    close(inPipe[1]);
    int out = setup.stdoutClosedPipe || setup.stdoutStuckPipe
                  ? outPipe[1]
                  : open((setup.stdoutTo.empty() ? outPath.string() : setup.stdoutTo).c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (setup.user != 0 && (setgid(setup.user) != 0 || setuid(setup.user) != 0))
      _exit(122);
    std::vector<char *> argv{const_cast<char *>(binary.c_str())};
    for (const auto &arg : args)
      argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(121);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  if (!setup.stdoutClosedPipe && !setup.stdoutStuckPipe)
    close(outPipe[0]);
  std::signal(SIGPIPE, SIG_IGN);
  if (!setup.input.empty()) {
    const ssize_t written = write(inPipe[1], setup.input.data(), setup.input.size());
    if (!setup.inputMayStayUnread) {
      EXPECT_EQ(written, ssize_t(setup.input.size()));
    }
  }
  if (!setup.inputFromPipe)
    close(inPipe[1]);
  int status = 0;
  bool signalled = false;
  auto signalledAt = std::chrono::steady_clock::now();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (!signalled && setup.signalWhen && setup.signalWhen(child, outPipe[0])) {
      kill(child, setup.signal);
      signalled = true;
      signalledAt = std::chrono::steady_clock::now();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (setup.inputFromPipe)
    close(inPipe[1]);
  if (setup.stdoutStuckPipe)
    close(outPipe[0]);
  Outcome run;
  const auto ended = std::chrono::steady_clock::now();
  run.seconds = std::chrono::duration<double>(ended - started).count();
  run.signalled = signalled;
  run.afterSignal = signalled ? std::chrono::duration<double>(ended - signalledAt).count() : 0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

// Events to signal on (RunSetup::signalWhen).

// The program holds a regular file under `folder` open, named or unnamed,
// that has grown to `bytes` at least.
std::function<bool(pid_t, int)> writesUnder(const fs::path &folder, uintmax_t bytes) {
  return [folder = fs::canonical(folder).string() + "/", bytes](pid_t pid, int) {
    std::error_code error;
    fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error);
    for (; !error && fd != fs::directory_iterator(); fd.increment(error)) {
      const std::string name = fd->path().filename().string();
      if (name == "0" || name == "1" || name == "2")
        continue;
      std::error_code unread;
      if (fs::read_symlink(fd->path(), unread).string().rfind(folder, 0) != 0)
        continue;
      struct stat st {};
      if (stat(fd->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          uintmax_t(st.st_size) >= bytes)
        return true;
    }
    return false;
  };
}

// Standard output, a pipe, holds `bytes` not yet read.
std::function<bool(pid_t, int)> pipeHolds(int bytes) {
  return [bytes](pid_t, int out) {
    int waiting = 0;
    return ioctl(out, FIONREAD, &waiting) == 0 && waiting >= bytes;
  };
}

// The FIFO at `path` holds `bytes` not yet read.
std::function<bool(pid_t, int)> fifoHolds(const fs::path &path, int bytes) {
  return [path, bytes](pid_t, int) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int waiting = 0;
    const bool holds = fd >= 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= bytes;
    if (fd >= 0)
      close(fd);
    return holds;
  };
}

// `path` exists and has grown to `bytes` at least.
std::function<bool(pid_t, int)> fileReaches(const fs::path &path, uintmax_t bytes) {
  return [path, bytes](pid_t, int) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return !error && size >= bytes;
  };
}

// 16-bit stereo frames of a sound file, read with libsndfile.
std::vector<int16_t> readSound(const fs::path &path, SF_INFO *infoOut = nullptr) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<int16_t> pcm(size_t(info.frames) * size_t(info.channels));
  EXPECT_EQ(sf_readf_short(file, pcm.data(), info.frames), info.frames);
  sf_close(file);
  if (infoOut)
    *infoOut = info;
  return pcm;
}

std::vector<int16_t> rawSamples(const std::string &bytes) {
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
  return pcm;
}

// A small FC14 song: 3 steps at speed 4, notes on all four channels.
kit::ModuleDesc song() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  for (int s = 0; s < 3; ++s)
    m.steps.push_back(
        {{{{0, int8_t(s), 0}, {1, 0, 0}, {0, 7, 0}, {1, -12, 0}}}, uint8_t(s == 0 ? 4 : 0)});
  kit::Pattern a(32), b(32);
  for (int r = 0; r < 32; r += 4)
    a[r] = {kit::note("C-2"), 0};
  for (int r = 2; r < 32; r += 8)
    b[r] = {kit::note("A-2"), 1};
  m.patterns = {a, b};
  m.freqSeqs = {{0xE2, 10, 0, 0xE1}, {0xE2, 11, 0, 0xE1}};
  m.volSeqs = {{.speed = 1, .data = {64, 56, 48, 40, 0xE1}},
               {.speed = 1, .freqSeq = 1, .data = {50, 0xE1}}};
  m.waveforms = {kit::squareWave(32), kit::triangleWave(48)};
  m.samples[3].data = kit::noise(40);
  m.samples[3].repeatLength = 5;
  return m;
}

// Ticks: the first pass is (3 × 32 + 1) × 4 - 1, every further pass 3 × 32 × 4.
constexpr uint64_t firstPassFrames = ((3 * 32 + 1) * 4 - 1) * 882ull;
constexpr uint64_t passFrames = 3 * 32 * 4 * 882ull;

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fcreplay_cli_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    setup.cwd = dir;
    std::vector<uint8_t> bytes = kit::build(song());
    module = (dir / "song.fc").string();
    std::ofstream(module, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override { fs::remove_all(dir); }
  Outcome run(const std::vector<std::string> &args) { return runProgram(args, setup); }
  // Files in the folder other than the module and the capture files.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
      if (entry.path().filename() != "song.fc")
        names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path dir;
  std::string module;
  RunSetup setup;
};

// The line that announces a module once it is loaded (the banner above it
// is only for a listener at a terminal).
std::string announcement(const std::string &name, bool rendering = false,
                         const std::string &out = "") {
  return rendering ? "Rendering " + name + " to " + out + "...\n" : "Now playing " + name + "...\n";
}

TEST_F(CliTest, UsageErrorsExitWithStatusTwo) {
  std::vector<std::vector<std::string>> cases = {
      {"-x", module},        {"--bogus", module},       {module, "-t"},
      {"-t", "abc", module}, {"-t", "-1", module},      {"-l", "0", module},
      {"-m", "5", module},   {"--solo", "0", module},   {"--stereo", "101", module},
      {"-v", "401", module}, {"-o", "out.mp4", module}, {"--info=yes", module},
      {"-s", "3", module},   {"--fade", "1.x", module}, {"--s", module},
  };
  // No such model; the LED filter without a band-limited model.
  cases.insert(cases.end(),
               {{"--model", "a600", module}, {"--model", "", module}, {"--led", module}});
  // An empty file name, for the trace as for the audio.
  cases.insert(
      cases.end(),
      {{"-o", "", module}, {"-o", "x.wav", "--trace=", module}, {"--trace=", "-i", module}});
  // Rates beyond 8000..192000 Hz; sample sizes the output cannot hold.
  cases.insert(cases.end(), {{"--rate", "7999", module},
                             {"-r", "192001", module},
                             {"--rate", "48k", module},
                             {"--bits", "8", "-o", "x.wav", module},
                             {"--bits", "32f", "-o", "x.flac", module},
                             {"--bits", "24", "-o", "x.ogg", module},
                             {"--bits", "24", "-o", "-", module},
                             {"--bits", "24", module}});
  for (const auto &args : cases) {
    Outcome r = run(args);
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Try 'fcreplay --help'"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CliTest, MissingFileReportsFileErrorAndAnnouncesNothing) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"missing.fc"}, {"-o", "x.wav", "missing.fc"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no \"Now playing\" or \"Rendering\" for a module never loaded";
    // "File error" as the loader writes it, after the program's prefix and
    // completed by the reason.
    EXPECT_EQ(r.err, "fcreplay: File error: missing.fc: No such file or directory\n");
  }
  // A batch says it in the same words, then counts the failure.
  Outcome r = run({"-q", "-o", "out/", "missing.fc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fcreplay: File error: missing.fc: No such file or directory\n"
                   "fcreplay: 1 of 1 modules failed\n");
}

TEST_F(CliTest, NotAModuleIsAnErrorNamingTheFile) {
  std::ofstream(dir / "text.fc") << "just some text, long enough to be looked at";
  Outcome r = run({"text.fc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fcreplay: text.fc: not a Future Composer module (neither SMOD nor FC14)\n");
  std::ofstream(dir / "empty.fc");
  EXPECT_EQ(run({"-o", "x.wav", "empty.fc"}).status, 1);
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST_F(CliTest, WithoutAModuleTheUsageSummaryUnlessTheDefaultFileIsThere) {
  // No slipstream2.fc here: the usage summary, as a usage error.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"-q"}, {"--info"}, {"-o", "x.wav"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: " + binary +
                         " [OPTION]... [MODULE]...\nTry 'fcreplay --help' for more information.\n");
  }
  EXPECT_TRUE(leftovers().empty());

  // With it, the original front end's note and its module.
  std::string usage = "usage ::\n" + binary +
                      " [FC_MODULE.smod/fc]\n\nas you didn't provide any fc filename now\n"
                      "I'm going to use \"slipstream2.fc\" for you ;)\n\n\n";
  fs::copy_file(module, dir / "slipstream2.fc");
  Outcome r = run({"-o", "default.wav", "-t", "0.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(usage + announcement("slipstream2.fc", true, "default.wav"), 0), 0u)
      << r.out;
  EXPECT_EQ(readSound(dir / "default.wav").size(), 2u * 22050);
}

TEST_F(CliTest, OutputFilesAreNotOverwrittenWithoutForce) {
  std::ofstream(dir / "out.wav") << "keep me";
  Outcome r = run({"-o", "out.wav", "-t", "1", module});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir / "out.wav"), "keep me");
  r = run({module, "-f", "-t", "1", "-o", "out.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readSound(dir / "out.wav").size(), 2u * 44100);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"out.wav"}) << "no temporary file is left";
}

TEST_F(CliTest, RenderedFilesHoldExactlyTheLibrarysFrames) {
  // The library's render of the same file with the same settings.
  Player player;
  ASSERT_TRUE(player.load(module.c_str()));
  std::vector<int16_t> expected(2 * size_t(firstPassFrames));
  player.render(expected.data(), size_t(firstPassFrames));

  Outcome r = run({"-q", "-o", "-", "-t", "1", module});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), 44100u * 4);
  std::vector<int16_t> raw = rawSamples(r.out);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.begin()));

  r = run({"-o", "-", "-t", "0.1", "song.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 4410u * 4) << "raw PCM only on standard output";
  EXPECT_EQ(r.err, announcement("song.fc", true, "standard output"))
      << "the messages go to standard error";

  r = run({"-o", "one.wav", module});
  EXPECT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  std::vector<int16_t> wav = readSound(dir / "one.wav", &info);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav, expected) << "a file render is one pass by default";

  r = run({"-o", "one.flac", "-l", "1", module});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readSound(dir / "one.flac"), expected) << "FLAC is lossless";
  r = run({"-o", "one.ogg", "-t", "0.5", module});
  EXPECT_EQ(r.status, 0) << r.err;
  readSound(dir / "one.ogg", &info);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
}

TEST_F(CliTest, RenderModelsRenderTheLibrarysFrames) {
  struct Case {
    std::vector<std::string> args;
    RenderModel model;
    bool led;
  } cases[] = {
      {{"--model", "exact"}, RenderModel::exact, false},
      {{"--model", "a500"}, RenderModel::a500, false},
      {{"--model=A1200", "--led"}, RenderModel::a1200, true},
      {{"--led", "--model", "a500"}, RenderModel::a500, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Player player;
    ASSERT_TRUE(player.load(module.c_str()));
    player.setRenderModel(c.model);
    player.setLedFilter(c.led);
    player.setStereo(50);
    std::vector<int16_t> expected(2 * 44100);
    player.render(expected.data(), 44100);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "--stereo", "50", "-o", "-", "-t", "1", module});
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rawSamples(r.out), expected);
  }
}

TEST_F(CliTest, LengthOptionsGiveExactFrameCounts) {
  // -s 2: from where the song reaches step 2 to the end of the pass.
  Player library;
  ASSERT_TRUE(library.load(module.c_str()));
  ASSERT_TRUE(library.seekStep(2));
  const uint64_t fromStep2 = firstPassFrames - library.position().frames;
  struct Case {
    std::vector<std::string> args;
    uint64_t frames;
  } cases[] = {
      {{"-t", "1.15"}, 50715}, // floor(1.15 × 44100), exact decimal arithmetic
      {{"-t", "0.00001"}, 0},
      {{"--seconds=2"}, 88200},
      {{"-t9", "-l", "1"}, firstPassFrames}, // the shorter of the two
      {{"-l", "2"}, firstPassFrames + passFrames},
      {{"--loops", "3"}, firstPassFrames + 2 * passFrames},
      {{"-s", "2"}, fromStep2},
      {{"--seek", "0:02.5"}, firstPassFrames - 110250},
      {{"--seek", "2.5", "-t", "1"}, 44100},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "-o", "-", module});
    Outcome r = run(args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), c.frames * 4);
  }
}

// One pass of a song at each rate is exactly floor(ticks × rate / 50) frames,
// and the frames are the library's at that rate.
TEST_F(CliTest, RatesGiveExactFrameCountsAndTheLibrarysFrames) {
  // The test's own short song (387 ticks a pass), so that sanitizer builds
  // get through 192000 Hz quickly.
  const std::string song = module;
  Player library;
  ASSERT_TRUE(library.load(song.c_str()));
  const uint32_t ticks = library.duration().ticks;
  ASSERT_GT(ticks, 0u);
  for (uint32_t rate : {8000u, 11025u, 22050u, 48000u, 96000u, 192000u}) {
    SCOPED_TRACE(rate);
    Outcome r = run({"-q", "-o", "-", "-l", "1", "--rate", std::to_string(rate), song});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), framesOfTicks(ticks, rate) * 4);
    ASSERT_TRUE(library.setSampleRate(rate));
    ASSERT_TRUE(library.restart(0));
    std::vector<int16_t> expected(2 * size_t(rate));
    library.render(expected.data(), rate);
    const std::vector<int16_t> raw = rawSamples(r.out.substr(0, size_t(rate) * 4));
    EXPECT_EQ(raw, expected) << "the first second";
  }
  // Times count in frames of the rate, wherever -r stands.
  struct Case {
    std::vector<std::string> args;
    uint64_t frames;
  } cases[] = {
      {{"-t", "1.15", "-r", "11025"}, 12678}, // floor(1.15 × 11025)
      {{"--rate=48000", "-t", "2"}, 96000},
      {{"-r", "22050", "--seek", "0:02.5"}, framesOfTicks(ticks, 22050) - 55125},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "-o", "-", song});
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), c.frames * 4);
  }
  // The file's header carries the rate; --info and --json give it with
  // frames of the rate.
  Outcome r = run({"-q", "-r", "96000", "-t", "0.5", "-o", "rate.flac", song});
  EXPECT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  EXPECT_EQ(readSound(dir / "rate.flac", &info).size(), 2u * 48000);
  EXPECT_EQ(info.samplerate, 96000);
  r = run({"--info", "-r", "11025", song});
  EXPECT_NE(r.out.find("Rate:                11025 Hz\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(" + std::to_string(ticks) + " ticks, " +
                       std::to_string(framesOfTicks(ticks, 11025)) + " frames)"),
            std::string::npos)
      << r.out;
  // A traced render sees every tick once where the ticks take 220 and 221
  // frames in turn.
  r = run({"--info", "--trace", "-r", "11025", song});
  EXPECT_EQ(r.status, 0) << r.err;
  uint32_t traced = 0;
  for (size_t at = 0; (at = r.err.find("{\"tick\":", at)) != std::string::npos; at += 8) {
    ++traced;
    ASSERT_EQ(r.err.compare(at, 9 + std::to_string(traced).size(),
                            "{\"tick\":" + std::to_string(traced) + ","),
              0)
        << "tick " << traced;
  }
  EXPECT_EQ(traced, ticks);
  r = run({"--json", "--rate", "48000", song});
  EXPECT_NE(
      r.out.find("\"rate\":48000,\"duration\":{\"ends\":true,\"ticks\":" + std::to_string(ticks) +
                 ",\"frames\":" + std::to_string(framesOfTicks(ticks, 48000))),
      std::string::npos)
      << r.out;
}

// The little-endian samples of a WAV file's data chunk, as signed integers of
// `bytes` bytes or (4, float) as floats times 2^31.
std::vector<double> wavSamples(const std::string &file, size_t bytes, bool isFloat) {
  const size_t data = file.find("data");
  std::vector<double> samples;
  if (data == std::string::npos)
    return samples;
  for (size_t at = data + 8; at + bytes <= file.size(); at += bytes) {
    uint32_t value = 0;
    for (size_t b = 0; b < bytes; ++b)
      value |= uint32_t(uint8_t(file[at + b])) << (8 * b);
    if (isFloat) {
      float f = 0;
      std::memcpy(&f, &value, 4);
      samples.push_back(double(f));
    } else {
      const int shift = int(32 - 8 * bytes);
      samples.push_back(double(int32_t(value << shift) >> shift));
    }
  }
  return samples;
}

// The first line of `soxi` about a file that starts with `field`.
std::string soxiField(const fs::path &file, const std::string &field) {
  const std::string command = "soxi '" + file.string() + "' 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return "";
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr)
    text += line;
  pclose(pipe);
  const size_t at = text.find("\n" + field);
  return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// 24-bit files hold the 16-bit samples × 256 in the exact model, float files
// sample / 32768; both as sox reads them, at the chosen rate.
TEST_F(CliTest, WideSamplesHoldTheSixteenBitSamplesScaled) {
  if (std::system("command -v soxi >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no soxi (sox) on this machine";
  ASSERT_EQ(run({"-q", "-t", "1", "-r", "48000", "-v", "300", "-o", "s16.wav", module}).status, 0);
  const std::vector<double> s16 = wavSamples(readFile(dir / "s16.wav"), 2, false);
  ASSERT_EQ(s16.size(), 2u * 48000);
  EXPECT_TRUE(std::any_of(s16.begin(), s16.end(), [](double s) { return s == 32767; }))
      << "volume 300 clips, so the peak is full scale";
  struct Case {
    std::string bits, name;
    size_t bytes;
    bool isFloat;
    double scale; // of a 16-bit sample
    std::string precision, encoding;
  } cases[] = {
      {"24", "s24.wav", 3, false, 256, "Precision      : 24-bit",
       "Sample Encoding: 24-bit Signed Integer PCM"},
      {"32f", "f32.wav", 4, true, 1.0 / 32768, "Precision      : 25-bit",
       "Sample Encoding: 32-bit Floating Point PCM"},
      {"24", "s24.flac", 0, false, 256, "Precision      : 24-bit", "Sample Encoding: 24-bit FLAC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r =
        run({"-q", "-t", "1", "-r", "48000", "-v", "300", "--bits", c.bits, "-o", c.name, module});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(soxiField(dir / c.name, "Sample Rate"), "Sample Rate    : 48000");
    EXPECT_EQ(soxiField(dir / c.name, "Precision"), c.precision);
    EXPECT_EQ(soxiField(dir / c.name, "Sample Encoding"), c.encoding);
    EXPECT_EQ(soxiField(dir / c.name, "Duration").substr(0, 42),
              "Duration       : 00:00:01.00 = 48000 sampl");
    std::vector<double> samples;
    if (c.bytes != 0) {
      samples = wavSamples(readFile(dir / c.name), c.bytes, c.isFloat);
    } else {
      SF_INFO info{};
      SNDFILE *file = sf_open((dir / c.name).c_str(), SFM_READ, &info);
      ASSERT_NE(file, nullptr);
      std::vector<int32_t> wide(size_t(info.frames) * 2);
      EXPECT_EQ(sf_readf_int(file, wide.data(), info.frames), info.frames);
      sf_close(file);
      for (int32_t s : wide)
        samples.push_back(double(s >> 8));
    }
    ASSERT_EQ(samples.size(), s16.size());
    for (size_t i = 0; i < s16.size(); ++i)
      ASSERT_EQ(samples[i], s16[i] * c.scale) << "sample " << i;
  }
}

TEST_F(CliTest, InfoPrintsTheDetailsAndTheDurationOfOnePass) {
  Outcome r = run({"-i", module});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *line :
       {"Variant:             FC14", "Track steps:         3", "Start speed:         4",
        "Patterns:            2", "Frequency sequences: 2", "Volume sequences:    2",
        "Duration:            0:07.740 (387 ticks, 341334 frames)",
        "3      20              0              5  no", "10:16 11:24"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(firstPassFrames, 341334u);
  EXPECT_EQ(r.out.find("Now playing"), std::string::npos);
  EXPECT_NE(r.out.find("Render model:        exact\n"), std::string::npos) << r.out;
  r = run({"-i", "--model", "a500", "--led", module});
  EXPECT_NE(r.out.find("Render model:        a500 + LED filter\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Duration:            0:07.740"), std::string::npos)
      << "the model does not change the song's length";
}

// A strict JSON well-formedness check (RFC 8259 grammar, no extensions).
class JsonChecker {
public:
  explicit JsonChecker(const std::string &text) : s(text) {}
  bool check() {
    space();
    if (!value())
      return false;
    space();
    return i == s.size();
  }

private:
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
      ++i;
  }
  bool literal(const char *word) {
    size_t n = std::strlen(word);
    if (s.compare(i, n, word) != 0)
      return false;
    i += n;
    return true;
  }
  bool string() {
    if (i >= s.size() || s[i] != '"')
      return false;
    for (++i; i < s.size(); ++i) {
      unsigned char c = s[i];
      if (c == '"')
        return ++i, true;
      if (c < 0x20)
        return false;
      if (c == '\\') {
        if (++i >= s.size())
          return false;
        if (s[i] == 'u') {
          for (int k = 0; k < 4; ++k)
            if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])))
              return false;
        } else if (std::strchr("\"\\/bfnrt", s[i]) == nullptr) {
          return false;
        }
      }
    }
    return false;
  }
  bool digits() {
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      ++i;
    return i > start;
  }
  bool number() {
    if (i < s.size() && s[i] == '-')
      ++i;
    if (i < s.size() && s[i] == '0')
      ++i;
    else if (!digits())
      return false;
    if (i < s.size() && s[i] == '.' && (++i, !digits()))
      return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
      if (!digits())
        return false;
    }
    return true;
  }
  bool value() {
    if (i >= s.size())
      return false;
    char c = s[i];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i;
      space();
      if (i < s.size() && s[i] == close)
        return ++i, true;
      while (true) {
        space();
        if (c == '{') {
          if (!string())
            return false;
          space();
          if (i >= s.size() || s[i++] != ':')
            return false;
          space();
        }
        if (!value())
          return false;
        space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        return i < s.size() && s[i++] == close;
      }
    }
    if (c == '"')
      return string();
    if (c == 't')
      return literal("true");
    if (c == 'f')
      return literal("false");
    if (c == 'n')
      return literal("null");
    return number();
  }
  const std::string &s;
  size_t i = 0;
};

TEST(JsonCheckerTest, TellsWellFormedFromMalformed) {
  EXPECT_TRUE(JsonChecker(R"({"a":[1,-2.5e3,true,null,"x\"\u00e9"],"b":{}})").check());
  for (const char *bad : {R"({"a":1,})", R"({"a" 1})", R"([1 2])", R"({"a":01})", R"("\x")",
                          R"({"a":1}})", "{\"a\":\"\n\"}", R"({'a':1})"})
    EXPECT_FALSE(JsonChecker(bad).check()) << bad;
}

TEST_F(CliTest, JsonInfoIsOneWellFormedObject) {
  fs::copy_file(module, dir / "we \"quote\" \\ it.fc");
  Outcome r = run({"--json", "we \"quote\" \\ it.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(JsonChecker(r.out).check()) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  for (const char *field :
       {R"("file":"we \"quote\" \\ it.fc")", R"("variant":"FC14")", R"("trackSteps":3)",
        R"("startSpeed":4)", R"("frequencySequences":2)", R"("volumeSequences":2)",
        R"({"number":3,"length":20,"repeatOffset":0,"repeatLength":5,"pack":false})",
        R"("waveformsInUse":2)", R"("renderModel":"exact","ledFilter":false)",
        R"("duration":{"ends":true,"ticks":387,"frames":341334,)"})
    EXPECT_NE(r.out.find(field), std::string::npos) << field << "\n" << r.out;
  r = run({"--json", "--model", "a1200", "--led", "we \"quote\" \\ it.fc"});
  EXPECT_TRUE(JsonChecker(r.out).check()) << r.out;
  EXPECT_NE(r.out.find(R"("renderModel":"a1200","ledFilter":true)"), std::string::npos) << r.out;
}

TEST_F(CliTest, MixOptionsChangeTheRenderedFrames) {
  auto frames = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-q", "-t", "2", "-o", "-", module});
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return rawSamples(r.out);
  };
  std::vector<int16_t> plain = frames({});
  std::vector<int16_t> mono = frames({"--stereo", "0"});
  std::vector<int16_t> soloed = frames({"--solo", "1,3"});
  std::vector<int16_t> muted = frames({"-m", "2,4"});
  std::vector<int16_t> silent = frames({"-m", "1-4"});
  std::vector<int16_t> quiet = frames({"-v", "50"});
  std::vector<int16_t> faded = frames({"--fade", "1"});
  ASSERT_EQ(plain.size(), 2u * 88200);
  bool stereo = false;
  for (size_t f = 0; f < 88200; ++f) {
    int l = plain[2 * f], r = plain[2 * f + 1];
    stereo |= l != r;
    ASSERT_EQ(mono[2 * f], mono[2 * f + 1]) << f;
    ASSERT_NEAR(mono[2 * f], (l + r) / 2.0, 0.5) << f;
    ASSERT_EQ(soloed[2 * f], l) << "channels 1 and 3 are the left side";
    ASSERT_EQ(soloed[2 * f + 1], 0);
    ASSERT_EQ(silent[2 * f], 0);
    ASSERT_NEAR(quiet[2 * f], l / 2.0, 0.5);
    if (f < 44100)
      ASSERT_EQ(faded[2 * f], l) << "before the fade";
    else
      ASSERT_EQ(faded[2 * f], int16_t(int64_t(l) * int64_t(88200 - f) / 44100)) << f;
  }
  EXPECT_TRUE(stereo);
  EXPECT_EQ(muted, soloed);
}

TEST_F(CliTest, FailedWritesLeaveNoFileBehind) {
  Outcome r = run({"-o", "no/such/folder/out.wav", "-t", "1", module});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write no/such/folder/out.wav"), std::string::npos) << r.err;
  EXPECT_TRUE(leftovers().empty());

  r = run({"-f", "-o", "/dev/full", "-t", "1", module});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;

  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (access((dir / "locked").c_str(), W_OK) != 0) { // root may write anyway
    r = run({"-o", "locked/out.wav", "-t", "1", module});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }
}

// Files that are no playable module, each of which must end in one clear line
// on standard error and status 1, without a crash or a hang, leaving no
// output file behind.
TEST_F(CliTest, BadInputEndsWithOneLineAndStatusOne) {
  // Root reads and writes past permission bits; those cases run as "nobody".
  const uid_t nobody = 65534;
  const bool root = geteuid() == 0;
  fs::permissions(dir, fs::perms::all); // let "nobody" in
  auto write = [&](const std::string &name, const std::string &bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return name;
  };
  const std::string smod = [] {
    kit::ModuleDesc m;
    m.variant = kit::Variant::smod;
    m.steps = {{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 3}};
    m.patterns = {{{kit::note("C-2"), 0}}};
    m.freqSeqs = {{0xE2, 0, 0, 0xE1}};
    m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
    m.samples[0].data = kit::sawWave(64);
    std::vector<uint8_t> b = kit::build(m);
    return std::string(b.begin(), b.end());
  }();
  const std::string fc14 = readFile(module);

  struct Case {
    std::string label, path;
    bool asNobody = false;
    std::string expect; // a part of the message
    int status = 1;     // 0: a damage that the song does not reach
  };
  std::vector<Case> cases = {
      {"directory", ".", false, "is a directory"},
      {"empty file", write("empty.fc", ""), false, "not a Future Composer module"},
      {"one byte", write("one.fc", "S"), false, "not a Future Composer module"},
      {"tag and one zero byte", write("tag.smod", std::string("SMOD\0", 5)), false,
       "tag.smod: the module holds no track step"},
      {"text file", write("notes.txt", "Tracks:\n1. Dawn\n2. Dusk\n"), false,
       "not a Future Composer module"},
      {"FIFO", "pipe.fc", false, "not a regular file"},
      {"file over 4 GiB", "huge.fc", false, "larger than 16 MiB"},
  };
  ASSERT_EQ(mkfifo((dir / "pipe.fc").c_str(), 0644), 0);
  {
    std::ofstream(dir / "huge.fc", std::ios::binary) << "FC14" << std::string(1, '\0');
    fs::resize_file(dir / "huge.fc", (uint64_t(1) << 32) + 1); // sparse
  }
  if (root) {
    write("secret.fc", fc14);
    fs::permissions(dir / "secret.fc", fs::perms::none);
    cases.push_back({"unreadable file", "secret.fc", true, "Permission denied"});
  }
  // Truncated modules of both variants, cut at many points.
  for (const auto &[variant, bytes] : {std::pair{"smod", smod}, std::pair{"fc14", fc14}}) {
    std::vector<size_t> cuts = {4, 5, 8, 50, 99, 100, 101, 150, 179, 180, 181, bytes.size() - 1};
    for (size_t k = 1; k < 16; ++k)
      cuts.push_back(bytes.size() * k / 16);
    for (size_t cut : cuts) {
      const std::string name = std::string("cut-") + variant + "-" + std::to_string(cut);
      const std::string part = bytes.substr(0, cut);
      Player player;
      const bool plays = player.load(part.data(), part.size()) && player.damage().empty();
      cases.push_back({name, write(name, part), false, "", plays ? 0 : 1});
    }
  }

  for (const Case &c : cases) {
    SCOPED_TRACE(c.label + " (" + c.path + ")");
    RunSetup s = setup;
    s.user = c.asNobody ? nobody : 0;
    Outcome r = runProgram({"-q", "--strict", "-o", "out.wav", "-t", "0.1", c.path}, s);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      fs::remove(dir / "out.wav");
      continue;
    }
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n') << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  fs::remove(dir / "huge.fc");

  // Output paths: a folder the user may not write to.
  if (root) {
    fs::create_directories(dir / "readonly");
    fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    RunSetup s = setup;
    s.user = nobody;
    Outcome r = runProgram({"-q", "-o", "readonly/out.wav", "-t", "1", "song.fc"}, s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("readonly/out.wav"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "readonly"));
  }
}

// A damaged module plays after one warning line and is described with its
// damage; --strict refuses it; --lenient is accepted and changes nothing.
TEST_F(CliTest, DamagedModulesPlayAfterAWarning) {
  const std::string fc14 = readFile(module);
  for (size_t cut : {1u, 10u}) {
    std::ofstream(dir / "cut.fc", std::ios::binary) << fc14.substr(0, fc14.size() - cut);
    const std::string damage = "the waveforms reach " + std::to_string(cut) +
                               (cut == 1 ? " byte" : " bytes") + " past the end of the file";
    SCOPED_TRACE(damage);
    for (const char *option : {"-q", "--lenient"}) {
      Outcome r = run({option, "-o", "out.wav", "-t", "1", "cut.fc"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "fcreplay: warning: cut.fc: truncated or damaged module: " + damage +
                           "; playing it anyway (the missing bytes play as silence)\n");
      EXPECT_EQ(readSound(dir / "out.wav").size(), 2u * 44100);
      fs::remove(dir / "out.wav");
    }
    // A batch warns as a single render does.
    Outcome r = run({"-q", "-o", "folder/", "-t", "1", "song.fc", "cut.fc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "fcreplay: warning: cut.fc: truncated or damaged module: " + damage +
                         "; playing it anyway (the missing bytes play as silence)\n");
    EXPECT_EQ(readSound(dir / "folder" / "cut.wav").size(), 2u * 44100);
    fs::remove_all(dir / "folder");
    r = run({"-q", "--strict", "-o", "out.wav", "-t", "1", "cut.fc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fcreplay: cut.fc: truncated or damaged module: " + damage +
                         " (refused by --strict)\n");
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    r = run({"--info", "cut.fc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Damage:              " + damage + "\n"), std::string::npos) << r.out;
    r = run({"--json", "cut.fc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(JsonChecker(r.out).check()) << r.out;
    EXPECT_NE(r.out.find(R"("damage":[{"section":"waveforms","bytesMissing":)" +
                         std::to_string(cut) + R"(,"text":")" + damage + "\"}]"),
              std::string::npos)
        << r.out;
  }
  Outcome r = run({"--json", "song.fc"});
  EXPECT_NE(r.out.find(R"("damage":[])"), std::string::npos) << r.out;
}

TEST_F(CliTest, OptionsMayComeAnywhereAndDoubleDashEndsThem) {
  fs::copy_file(module, dir / "-odd.fc");
  Outcome r = run({"-t", "0.1", "-q", "-o", "a.wav", "--", "-odd.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readSound(dir / "a.wav").size(), 2u * 4410);
  // After --, "-t" is a second module, and several modules go into a folder.
  r = run({"-q", "-o", "c.wav", "--", "-odd.fc", "-t", "5"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("give -o FOLDER/"), std::string::npos) << r.err;
  r = run({"-q", "-t0.1", "-o", "folder/", "--", "-odd.fc", "-t"});
  EXPECT_EQ(r.status, 1) << "the module -t is missing";
  EXPECT_EQ(readSound(dir / "folder" / "-odd.wav").size(), 2u * 4410);
  r = run({"song.fc", "-qt0.1", "--output=b.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readSound(dir / "b.wav").size(), 2u * 4410);
}

TEST_F(CliTest, HelpAndVersion) {
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char *text :
       {"--output",       "--force",     "--seconds", "--loops",     "--fade",     "--info",
        "--json",         "--start",     "--mute",    "--solo",      "--stereo",   "--volume",
        "--device",       "--quiet",     "--help",    "--version",   "Escape",     "space",
        "--list-devices", "left, right", "+, -",      "Exit status", "0  success", "2  usage error",
        "--model",        "--led"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  r = run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("fcreplay ") + versionString() + "\n");
}

// Reads a FIFO as a player at the other end would: up to `limit` bytes or to
// the end, then leaves it open without reading further until the test ends.
class FifoReader {
public:
  FifoReader(const fs::path &path, size_t limit) {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    reader = std::thread([this, limit] {
      char chunk[65536];
      while (bytes.size() < limit) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 100) <= 0)
          continue;
        ssize_t n = read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
        if (n == 0 && (in.revents & POLLHUP))
          break;
        if (n > 0)
          bytes.append(chunk, size_t(n));
      }
      finished = true;
    });
  }
  // True once the reader has stopped.
  bool done() const { return finished.load(); }
  // What was read; waits for the reader to stop.
  std::string take() {
    reader.join();
    return bytes;
  }
  ~FifoReader() {
    if (reader.joinable())
      reader.join();
    close(fd);
  }

private:
  int fd = -1;
  std::string bytes;
  std::atomic<bool> finished{false};
  std::thread reader;
};

uint64_t le(const std::string &bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | uint8_t(bytes.at(at + size_t(i)));
  return value;
}

// A stop request ends a render promptly however long the reader takes (or if
// it never reads), with the usual message, and leaves no file.
// The options of a text: each "-x, --name" or "--name" at the start of an
// entry, as "-x --name" or "--name".
std::set<std::string> optionEntries(const std::vector<std::string> &entries) {
  std::set<std::string> options;
  const std::regex entry(R"(^(-[A-Za-z0-9])?(?:, )?(--[a-z0-9-]+))");
  for (const std::string &line : entries) {
    std::smatch m;
    if (std::regex_search(line, m, entry))
      options.insert(m[1].matched ? m[1].str() + " " + m[2].str() : m[2].str());
  }
  return options;
}

TEST_F(CliTest, HelpAndManualListTheSameOptions) {
  Outcome r = run({"--help"});
  ASSERT_EQ(r.status, 0);
  // --help: the entries are indented by two spaces (six without a short name).
  std::vector<std::string> helpEntries;
  std::istringstream help(r.out);
  for (std::string line; std::getline(help, line);)
    if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0)
      helpEntries.push_back(line.substr(line.find('-')));
  // The manual: the tag line after each .TP of the OPTIONS section, with the
  // roff escapes and fonts taken out.
  const std::string manual = readFile(std::string(FCREPLAY_SOURCE_DIR) + "/doc/fcreplay.1");
  const size_t begin = manual.find("\n.SH OPTIONS\n");
  ASSERT_NE(begin, std::string::npos);
  const size_t end = manual.find("\n.SH ", begin + 1);
  std::istringstream section(manual.substr(begin, end - begin));
  std::vector<std::string> manEntries;
  bool tag = false;
  for (std::string line; std::getline(section, line);) {
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag)
      continue;
    tag = false;
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\f") == 0) {
        i += 2; // \fB, \fI, \fR
        continue;
      }
      if (line[i] == '\\' || line[i] == '"')
        continue;
      plain += line[i];
    }
    // ".BR -o ,  --output  FILE" -> "-o, --output FILE"
    plain = std::regex_replace(plain, std::regex(R"(^\.B[IR]? *)"), "");
    plain = std::regex_replace(plain, std::regex(R"( *, *)"), ", ");
    manEntries.push_back(plain);
  }
  const std::set<std::string> inHelp = optionEntries(helpEntries);
  const std::set<std::string> inManual = optionEntries(manEntries);
  EXPECT_GT(inHelp.size(), 30u);
  std::string onlyHelp, onlyManual;
  for (const std::string &option : inHelp)
    if (!inManual.count(option))
      onlyHelp += " " + option;
  for (const std::string &option : inManual)
    if (!inHelp.count(option))
      onlyManual += " " + option;
  EXPECT_EQ(onlyHelp, "") << "listed by --help, not documented in doc/fcreplay.1";
  EXPECT_EQ(onlyManual, "") << "documented in doc/fcreplay.1, not listed by --help";
}

// Each signal comes once the render waits on its output: a FIFO nobody
// reads, a pipe nobody reads, a slow disk.
TEST_F(CliTest, StopSignalsEndARenderWhoseWritesWait) {
  ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const std::string output : {"fifo.wav", "-", "long.wav"}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " " + output);
      RunSetup s = setup;
      s.signal = signal;
      s.stdoutStuckPipe = output == "-";
      if (output == "fifo.wav")
        s.signalWhen = fifoHolds(dir / "fifo.wav", 4096);
      else if (output == "-")
        s.signalWhen = pipeHolds(4096);
      else {
        s.env["LD_PRELOAD"] = FCREPLAY_SLOW_WRITES;
        s.signalWhen = writesUnder(dir, 256 * 1024);
      }
      Outcome r = runProgram({"-q", "-f", "-t", "3000", "-o", output, "song.fc"}, s);
      EXPECT_TRUE(r.signalled);
      EXPECT_EQ(r.status, 1) << r.err;
      // A generous bound: a program that waited for its writes would never end.
      EXPECT_LT(r.afterSignal, 10.0);
      EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
      EXPECT_EQ(leftovers(), std::vector<std::string>{"fifo.wav"});
    }
  }
}

// WAV headers hold the final sizes from the first byte: on a FIFO (where
// nothing can be rewritten later) as on a disk, and as RF64 where the data
// exceeds what a RIFF header can hold.
TEST_F(CliTest, WavHeadersAreRightFromTheFirstByte) {
  ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
  {
    FifoReader fifo(dir / "fifo.wav", SIZE_MAX);
    Outcome r = run({"-q", "-f", "-t", "1", "-o", "fifo.wav", "song.fc"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = fifo.take();
    ASSERT_EQ(bytes.size(), 44u + 44100 * 4);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le(bytes, 4, 4), 36u + 44100 * 4);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le(bytes, 40, 4), 44100u * 4);
    std::ofstream(dir / "copy.wav", std::ios::binary) << bytes;
    ASSERT_EQ(run({"-q", "-t", "1", "-o", "disk.wav", "song.fc"}).status, 0);
    EXPECT_EQ(readFile(dir / "disk.wav"), bytes) << "a pipe gets the same file as a disk";
  }
  // Just over 4 GiB of data: only the header is read, then the render is
  // stopped.
  for (uint64_t seconds : {24347u, 24348u}) {
    SCOPED_TRACE(seconds);
    const uint64_t data = seconds * 44100 * 4;
    FifoReader fifo(dir / "fifo.wav", 80);
    RunSetup s = setup;
    s.signalWhen = [&fifo](pid_t, int) { return fifo.done(); };
    Outcome r =
        runProgram({"-q", "-f", "-t", std::to_string(seconds), "-o", "fifo.wav", "song.fc"}, s);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string header = fifo.take();
    ASSERT_EQ(header.size(), 80u);
    if (data + 36 <= 0xFFFFFFFFu) {
      EXPECT_EQ(header.substr(0, 4), "RIFF");
      EXPECT_EQ(le(header, 40, 4), data);
    } else {
      EXPECT_EQ(header.substr(0, 4), "RF64");
      EXPECT_EQ(header.substr(12, 4), "ds64");
      EXPECT_EQ(le(header, 20, 8), 72 + data);
      EXPECT_EQ(le(header, 28, 8), data);
      EXPECT_EQ(le(header, 36, 8), seconds * 44100);
      EXPECT_EQ(header.substr(72, 4), "data");
      EXPECT_EQ(le(header, 76, 4), 0xFFFFFFFFu);
    }
  }
  // FLAC and Ogg are refused where the output cannot seek.
  for (const char *name : {"fifo.flac", "fifo.ogg"}) {
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
    FifoReader fifo(dir / name, SIZE_MAX);
    Outcome r = run({"-q", "-f", "-t", "1", "-o", name, "song.fc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("needs an output that can seek"), std::string::npos) << r.err;
    EXPECT_EQ(fifo.take(), "");
  }
}

// A render on a slow disk is killed once its temporary file has grown.
// Options that contradict each other are usage errors; options that will do
// nothing are said so in one line, and the render goes on.
TEST_F(CliTest, ConflictingOptionsAreRefusedAndIdleOnesNamed) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--solo", "2", "--mute", "2", "-o", "x.wav"}, 2, "--solo mutes every channel"},
      {{"--mute", "1", "--solo", "2", "-o", "x.wav"}, 2, "give one of them"},
      {{"--ogg-quality", "5", "-o", "q.flac"},
       0,
       "fcreplay: --ogg-quality has no effect: it sets Ogg Vorbis files; the output is FLAC\n"},
      {{"--flac-level", "5", "-o", "q.ogg"}, 0, "--flac-level has no effect"},
      {{"--mp3-bitrate", "128", "-o", "q.wav"}, 0, "--mp3-bitrate has no effect"},
      {{"--fade", "100", "-o", "f.wav"},
       0,
       "fcreplay: --fade is longer than the 1 s asked for with -t: the fade takes the whole "
       "render\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-t", "1"});
    args.push_back("song.fc");
    SCOPED_TRACE(args[2] + " " + args[3]);
    Outcome r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
  EXPECT_TRUE(fs::exists(dir / "q.flac"));
  // Said once, and not with -q.
  Outcome r = run({"-q", "-f", "-t", "1", "--ogg-quality", "5", "-o", "q.flac", "song.fc"});
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, AKilledRenderLeavesNoTemporaryFile) {
  RunSetup s = setup;
  s.env["LD_PRELOAD"] = FCREPLAY_SLOW_WRITES;
  s.signal = SIGKILL;
  s.signalWhen = writesUnder(dir, 256 * 1024);
  Outcome r = runProgram({"-q", "-t", "3000", "-o", "long.wav", "song.fc"}, s);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// Where the file system has no unnamed temporary files, a killed render
// leaves its hidden named one; the next render into the folder removes it
// once it is old, and nothing else. A file replaced with -f keeps its mode,
// with unnamed temporary files or without.
TEST_F(CliTest, LeftoversOfKilledRendersAreRemovedAndReplacedFilesKeepTheirMode) {
  RunSetup s = setup;
  s.env["LD_PRELOAD"] = std::string(FCREPLAY_NO_UNNAMED_TEMPORARY) + " " + FCREPLAY_SLOW_WRITES;
  s.signal = SIGKILL;
  s.signalWhen = writesUnder(dir, 256 * 1024);
  Outcome r = runProgram({"-q", "-t", "3000", "-o", "long.wav", "song.fc"}, s);
  ASSERT_EQ(r.status, 128 + SIGKILL);
  std::vector<std::string> left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].rfind(".long.wav.fcreplay-", 0), 0u) << left[0];
  const auto hoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(dir / left[0], hoursAgo);
  // Another run's file, still being written; someone else's old file.
  std::ofstream(dir / ".busy.wav.fcreplay-abc123") << "in progress";
  std::ofstream(dir / ".notes.txt.ABCDEF") << "not the program's";
  fs::last_write_time(dir / ".notes.txt.ABCDEF", hoursAgo);
  s.env["LD_PRELOAD"] = FCREPLAY_NO_UNNAMED_TEMPORARY;
  s.signalWhen = nullptr;
  r = runProgram({"-q", "-t", "0.1", "-o", "short.wav", "song.fc"}, s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / left[0]));
  EXPECT_TRUE(fs::exists(dir / ".busy.wav.fcreplay-abc123"));
  EXPECT_TRUE(fs::exists(dir / ".notes.txt.ABCDEF"));

  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    RunSetup quick = unnamed ? setup : s;
    fs::permissions(dir / "short.wav", fs::perms::owner_read | fs::perms::owner_write);
    r = runProgram({"-q", "-f", "-t", "0.2", "-o", "short.wav", "song.fc"}, quick);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readSound(dir / "short.wav").size(), 2u * 8820);
    EXPECT_EQ(fs::status(dir / "short.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Outputs that are refused before anything is rendered, whatever -f says,
// and outputs that need -f; the module and the files stay as they were.
TEST_F(CliTest, OutputNamesAreCheckedBeforeRendering) {
  // A module whose name has an output format's ending.
  fs::copy_file(module, dir / "tune.wav");
  const std::string original = readFile(module);
  fs::create_hard_link(dir / "tune.wav", dir / "hard.wav");
  fs::create_symlink("tune.wav", dir / "link.wav");
  fs::create_symlink("nowhere.wav", dir / "dangling.wav");
  fs::create_symlink("/dev/null", dir / "null.wav");
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
  struct Case {
    std::string output;
    bool force;
    std::string expect;
  } cases[] = {
      {"tune.wav", false, "is the module being rendered"},
      {"tune.wav", true, "is the module being rendered"},
      {(dir / "tune.wav").string(), true, "is the module being rendered"},
      {"hard.wav", true, "is the module being rendered"},
      {"link.wav", true, "is the module being rendered"},
      {"./link.wav", false, "is the module being rendered"},
      {"dangling.wav", false, "symbolic link to a file that does not exist"},
      {"dangling.wav", true, "symbolic link to a file that does not exist"},
      {"null.wav", false, "exists; use -f"},
      {"pipe.wav", false, "exists; use -f"},
      {"/dev/null", false, "exists; use -f"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output + (c.force ? " -f" : ""));
    std::vector<std::string> args = {"-q", "-t", "1", "-o", c.output, "tune.wav"};
    if (c.force)
      args.push_back("-f");
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readFile(dir / "tune.wav"), original);
    EXPECT_FALSE(fs::exists(dir / "nowhere.wav"));
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  // With -f a device is written in place, and a link to a file replaces the
  // file it leads to, keeping the link.
  EXPECT_EQ(run({"-q", "-f", "-t", "1", "-o", "null.wav", "song.fc"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "null.wav"));
  std::ofstream(dir / "old.wav") << "old";
  fs::create_symlink("old.wav", dir / "old-link.wav");
  EXPECT_EQ(run({"-q", "-f", "-t", "1", "-o", "old-link.wav", "song.fc"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "old-link.wav"));
  EXPECT_EQ(readSound(dir / "old.wav").size(), 2u * 44100);
}

// Failed writes to standard output are errors; a pipe whose reader has gone
// ends the program quietly by SIGPIPE, as other tools end.
TEST_F(CliTest, StandardOutputFailuresAreSeen) {
  struct Case {
    std::vector<std::string> args;
    bool closedPipe;
    int status;
    std::string err;
  } cases[] = {
      {{"--info", "song.fc"},
       false,
       1,
       "fcreplay: cannot write to standard output: No space left on device\n"},
      {{"--json", "song.fc"},
       false,
       1,
       "fcreplay: cannot write to standard output: No space left on device\n"},
      {{"-q", "-t", "1", "-o", "-", "song.fc"},
       false,
       1,
       "fcreplay: cannot write to standard output: No space left on device\n"},
      {{"--version"},
       false,
       1,
       "fcreplay: cannot write to standard output: No space left on device\n"},
      {{"--info", "song.fc"}, true, 128 + SIGPIPE, ""},
      {{"-q", "-t", "1", "-o", "-", "song.fc"}, true, 128 + SIGPIPE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.closedPipe ? " | closed" : " >/dev/full"));
    RunSetup s = setup;
    if (c.closedPipe)
      s.stdoutClosedPipe = true;
    else
      s.stdoutTo = "/dev/full";
    Outcome r = runProgram(c.args, s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CliTest, ModuleFilesOverTheSizeLimitAreNotRead) {
  std::ofstream(dir / "big.fc", std::ios::binary) << readFile(module);
  fs::resize_file(dir / "big.fc", maxModuleBytes + 1); // sparse
  for (const char *option : {"--info", "--json"}) {
    Outcome r = run({option, "big.fc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "fcreplay: File error: big.fc: larger than 16 MiB (no module is that large)\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, StartStepErrorsGiveTheValidRange) {
  // One mistake, one message and one status in every mode: a usage error for
  // the only module, one line and status 1 for a module of a list.
  const std::string line =
      "fcreplay: song.fc: start step 3 is beyond the track table (3 steps; valid steps are 0 to "
      "2)\n";
  std::filesystem::copy_file(module, dir / "other.fc");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--info", "song.fc"}, 2},
      {{"--json", "song.fc"}, 2},
      {{"-o", "x.wav", "song.fc"}, 2},
      {{"-o", "folder/", "song.fc"}, 2},
      {{"--info", "song.fc", "other.fc"}, 1},
      {{"-o", "folder/", "song.fc", "other.fc"}, 1},
  };
  for (Case &c : cases) {
    c.args.insert(c.args.begin(), {"-s", "3"});
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Try 'fcreplay --help'") != std::string::npos, c.status == 2) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
  // A value that is no step number names no bound of its own: the module's
  // range is the one that counts.
  for (const char *value : {"-1", "x", ""}) {
    Outcome r = run({"-s", value, "--info", "song.fc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("5041"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, ANonModuleOnStandardInputSaysWhy) {
  struct Case {
    const char *label;
    std::string input;
    std::string why;
  };
  const std::string notAModule = "not a Future Composer module (neither SMOD nor FC14)";
  const Case cases[] = {
      {"text", "hello\n", notAModule},
      // Refused at its first bytes, not read to the size limit.
      {"a long stream of something else", std::string(20 << 20, '\0'), notAModule},
      {"a bare tag", "FC14", "the module holds no track step"},
  };
  setup.inputMayStayUnread = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    setup.input = c.input;
    const std::string why = "fcreplay: standard input: " + c.why + "\n";
    Outcome r = run({"--info", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, why);
    r = run({"--info", "song.fc", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, why) << "the same in a list";
    EXPECT_NE(r.out.find("Track steps:         3"), std::string::npos) << r.out;
    r = run({"-o", "x.wav", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, why);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
  }
  // In a batch, for the not-a-module cases, the job says the same.
  setup.input = "hello\n";
  Outcome r = run({"-q", "-o", "d/", "-", "song.fc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fcreplay: -: " + notAModule), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "d" / "song.wav"));
}

TEST_F(CliTest, ARenderThatStartsPastItsEndIsRefused) {
  // One pass lasts 7.74 s.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--seek", "0:30", "-o", "s.wav", "song.fc"},
        {"--seek", "12", "-l", "1", "-o", "s.wav", "song.fc"},
        {"--seek", "20", "-l", "2", "-o", "folder/", "song.fc"}}) {
    SCOPED_TRACE(args[1]);
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("fcreplay: song.fc: --seek "), std::string::npos) << r.err;
    // Past the passes asked for, or past what the song can play at all.
    EXPECT_TRUE(r.err.find("lies past the end of ") != std::string::npos ||
                r.err.find("lies beyond the end of the song as played") != std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "s.wav"));
    EXPECT_FALSE(fs::exists(dir / "folder" / "song.wav"));
  }
  // At another rate the times are the same times, and the hour the program
  // follows a song for is an hour.
  Outcome r = run({"--seek", "12", "-l", "1", "-r", "96000", "-o", "s.wav", "song.fc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--seek 0:12.000 lies beyond the end of the song as played (0:07.74"),
            std::string::npos)
      << r.err;
  r = run({"-q", "--seek", "50:00", "-t", "0.1", "-r", "96000", "-o", "r.wav", "song.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readSound(dir / "r.wav").size(), 2u * 9600);
  // Inside the passes asked for, the rest of them.
  r = run({"-q", "--seek", "0:05", "-l", "2", "-o", "s.wav", "song.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readSound(dir / "s.wav").size(), 2 * (firstPassFrames + passFrames - 5 * 44100));
  // -t 0 asks for nothing, and gets it.
  EXPECT_EQ(run({"-q", "-t", "0", "-o", "empty.wav", "song.fc"}).status, 0);
}

TEST_F(CliTest, DumpIntoAClosedPipeEndsQuietly) {
  setup.stdoutClosedPipe = true;
  for (const char *option : {"--dump", "--info"}) {
    Outcome r = run({option, "song.fc"});
    EXPECT_EQ(r.status, 128 + SIGPIPE) << option;
    EXPECT_EQ(r.err, "") << option;
  }
}

TEST_F(CliTest, ConflictingOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--info", "-o", "x.wav", "song.fc"}, "--info prints the module's details"},
      {{"--json", "-o", "x.wav", "song.fc"}, "--json prints the module's details"},
      {{"--dump", "--info", "song.fc"}, "--dump and --info cannot be combined"},
      {{"--build", "--json", "song.fc", "-o", "y.fc"}, "--build and --json cannot be combined"},
      {{"--format", "flac", "-o", "x.wav", "song.fc"}, "--format applies to -o FOLDER/"},
      {{"--format", "flac", "song.fc"}, "--format applies to -o FOLDER/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("fcreplay: " + c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'fcreplay --help'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CliTest, PlaylistFilesStandForTheirEntries) {
  fs::create_directories(dir / "lists");
  fs::copy_file(module, dir / "lists" / "sub.fc");
  std::ofstream(dir / "lists" / "set.m3u")
      << "#EXTM3U\r\n#EXTINF:7,Song\r\n../song.fc\r\n\r\nhttp://example.org/x.fc\r\nsub.fc\r\n"
      << dir.string() << "/song.fc\r\nother.m3u\r\n";
  std::ofstream(dir / "lists" / "set.pls")
      << "[playlist]\nFile1=sub.fc\nTitle1=Sub\nLength1=7\nNumberOfEntries=1\nVersion=2\n";
  Outcome r = run({"--info", "lists/set.m3u", "lists/set.pls"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);)
    if (line.rfind("File:", 0) == 0)
      files.push_back(line.substr(21));
  // Relative entries from the list's folder; comments and blank lines
  // skipped quietly, a URL and a list inside the list with a message.
  EXPECT_EQ(files, (std::vector<std::string>{"lists/../song.fc", "lists/sub.fc",
                                             dir.string() + "/song.fc", "lists/sub.fc"}));
  EXPECT_EQ(r.err, "fcreplay: lists/set.m3u:5: URL (only files play) skipped: "
                   "http://example.org/x.fc\n"
                   "fcreplay: lists/set.m3u:8: playlist inside a playlist (not followed) skipped: "
                   "other.m3u\n");
  // A list that cannot be read counts as a module that could not be loaded.
  r = run({"--info", "missing.m3u", "song.fc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("fcreplay: missing.m3u: cannot read the playlist: ", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("File:                song.fc"), std::string::npos) << r.out;
  // One that names nothing leaves nothing to play.
  std::ofstream(dir / "empty.m3u") << "#EXTM3U\n";
  r = run({"empty.m3u"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fcreplay: the playlists name no module to play\n");
}

TEST_F(CliTest, FilesThatExistAreLeftWithSkipExisting) {
  std::ofstream(dir / "a.wav") << "keep me";
  Outcome r = run({"-n", "-o", "a.wav", "song.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Left a.wav as it is: it exists (-n)\n");
  EXPECT_EQ(readFile(dir / "a.wav"), "keep me");
  r = run({"-q", "--skip-existing", "-t", "1", "-o", "b.wav", "song.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readSound(dir / "b.wav").size(), 2u * 44100);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-n", "-f", "-o", "a.wav", "song.fc"},
        {"-n", "song.fc"},
        {"-n", "-o", "-", "song.fc"},
        {"-n", "--dump", "song.fc", "-o", "x.txt"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
}

TEST_F(CliTest, Mp3FilesAndOpusWhereTheLibraryWritesThem) {
  // MP3 at a constant bit rate: the size follows it; the title tag as in
  // the other formats.
  std::map<int, uintmax_t> sizes;
  for (int kbps : {128, 320}) {
    const std::string name = "song" + std::to_string(kbps) + ".mp3";
    Outcome r = run({"-q", "-t", "5", "--mp3-bitrate", std::to_string(kbps), "-o", name, module});
    ASSERT_EQ(r.status, 0) << r.err;
    sizes[kbps] = fs::file_size(dir / name);
    EXPECT_NEAR(double(sizes[kbps]), kbps * 1000.0 / 8 * 5, kbps * 1000.0 / 8 * 5 * 0.1) << name;
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    const char *title = sf_get_string(file, SF_STR_TITLE);
    EXPECT_STREQ(title ? title : "", "song");
    sf_close(file);
  }
  Outcome r = run({"-o", "x.mp3", "--mp3-bitrate", "100", module});
  EXPECT_EQ(r.status, 2) << "not a bit rate of MP3 at 44100 Hz";
  // Opus holds no 44100 Hz: a usage error before any work, a file or a
  // folder, with the rate to give.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-t", "1", "-o", "x.opus", module},
        {"-t", "1", "--format", "opus", "-o", "opus/", module}}) {
    r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Opus files hold 48000, 24000, 16000, 12000 or 8000 Hz, not 44100 Hz: "
                         "add -r 48000"),
              std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.opus"));
  EXPECT_FALSE(fs::exists(dir / "opus"));
  // A folder of MP3s.
  r = run({"-q", "-t", "1", "--format", "mp3", "-o", "mp3/", module});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "mp3" / "song.mp3"));
}

TEST_F(CliTest, TimesAreWrittenAlikeInEveryOption) {
  // -t and --fade take m:ss as --seek does, to the same frame.
  ASSERT_EQ(run({"-q", "-t", "0:01.5", "--fade", "0:01", "-o", "a.wav", "song.fc"}).status, 0);
  ASSERT_EQ(run({"-q", "-t", "1.5", "--fade", "1", "-o", "b.wav", "song.fc"}).status, 0);
  EXPECT_EQ(readSound(dir / "a.wav").size(), 2u * 66150);
  EXPECT_EQ(readFile(dir / "a.wav"), readFile(dir / "b.wav"));
  Outcome r = run({"-t", "1:75", "song.fc"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("expected a time such as 90, 1:30, 1:02:30 or 2.5"), std::string::npos)
      << r.err;
  // Past an hour, h:mm:ss; the minutes and seconds of it below 60.
  ASSERT_EQ(run({"-q", "-t", "0:00:01.5", "--fade", "0:00:01", "-o", "c.wav", "song.fc"}).status,
            0);
  EXPECT_EQ(readFile(dir / "c.wav"), readFile(dir / "b.wav"));
  for (const char *time : {"1:60:00", "1:5:00", "1:05:60", "::1"})
    EXPECT_EQ(run({"-t", time, "song.fc"}).status, 2) << time;
}

// Names with control characters and bytes that are not UTF-8: escaped on the
// terminal, U+FFFD in JSON with the raw bytes beside.
TEST_F(CliTest, FileNamesAreShownSafely) {
  const std::string name = "a\x1b]0;x\x07\xff\xc3\xa9.fc";
  fs::copy_file(module, dir / name);
  Outcome r = run({"--info", name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("File:                a\\x1b]0;x\\x07\\xff\xc3\xa9.fc\n"), std::string::npos)
      << r.out;
  r = run({"--json", name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(JsonChecker(r.out).check()) << r.out;
  EXPECT_NE(r.out.find(R"("file":"a\u001b]0;x\u0007\ufffd)"
                       "\xc3\xa9"
                       R"(.fc")"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("fileBytes":"611b5d303b7807ffc3a92e6663")"), std::string::npos) << r.out;
  r = run({"-q", "--json", "song.fc"});
  EXPECT_EQ(r.out.find("fileBytes"), std::string::npos) << "only for names that are not UTF-8";
  // Error messages and the banner.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"missing\x1b[2J.fc"},
                                               {"-o", "x\x1b[2J.wav", "-t", "0.1", name},
                                               {"-o", "\x1b[2J", "-t", "0.1", name}}) {
    r = run(args);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
  // Every other message that names a file: the text forms' errors, and a
  // batch's folder, failures, clashes and summary lines.
  const std::string bad = "t\x1b]0;owned\x07";
  std::ofstream(dir / (bad + ".txt")) << "not a module and not a module text\n";
  std::ofstream(dir / bad) << "a file where a folder is asked for";
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  fs::copy_file(module, dir / "one" / (bad + ".fc"));
  fs::copy_file(module, dir / "two" / (bad + ".fc"));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--dump", bad + ".txt"}, 1},
      {{"--build", bad + ".txt", "-o", "built.fc"}, 1},
      {{"-t", "0.1", "-o", bad + "/", "song.fc"}, 1},
      {{"-t", "0.1", "-o", "out" + bad + "/", "one/" + bad + ".fc", bad + "-gone.fc"}, 1},
      {{"-t", "0.1", "-o", "out" + bad + "/", "one/" + bad + ".fc", "two/" + bad + ".fc"}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string *text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
      EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    }
  }
}

// Every file one run writes is checked against the others and against every
// module it reads, through any name or link, before anything is written.
TEST_F(CliTest, NoOutputIsAnotherOutputOrAnInput) {
  const std::string moduleBytes = readFile(module);
  std::ofstream(dir / "kept.wav") << "the user's file";
  fs::create_symlink("kept.wav", dir / "link.wav");
  fs::copy_file(module, dir / "m.wav");
  fs::create_directories(dir / "d");
  fs::copy_file(module, dir / "d" / "x.wav");
  fs::copy_file(module, dir / "x.fc");
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string input; // standard input's file
    std::string says;
  };
  const Case cases[] = {
      {"trace over the audio", {"-f", "-o", "kept.wav", "--trace=kept.wav", "song.fc"}, "", "both"},
      {"trace over new audio", {"-o", "new.wav", "--trace=./new.wav", "song.fc"}, "", "both"},
      {"through a link", {"-f", "-o", "kept.wav", "--trace=link.wav", "song.fc"}, "", "both"},
      {"trace over the module",
       {"-f", "-o", "new.wav", "--trace=song.fc", "song.fc"},
       "",
       "is the module being rendered"},
      {"trace of --info over the module",
       {"-i", "-f", "--trace=song.fc", "song.fc"},
       "",
       "is the module being rendered"},
      {"standard input's file",
       {"-f", "-o", "m.wav", "-"},
       "m.wav",
       "is the module being rendered"},
      {"a batch input", {"-f", "-o", "d/", "d/x.wav"}, "", "a module of this run"},
      {"standard input in a batch", {"-f", "-o", "d/", "-"}, "d/stdin.wav", "a module of this run"},
  };
  fs::copy_file(module, dir / "d" / "stdin.wav");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setup.inputFile = c.input.empty() ? "" : (dir / c.input).string();
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "kept.wav"), "the user's file");
    EXPECT_EQ(readFile(module), moduleBytes);
    EXPECT_EQ(readFile(dir / "m.wav"), moduleBytes);
    EXPECT_EQ(readFile(dir / "d" / "x.wav"), moduleBytes);
    EXPECT_EQ(readFile(dir / "d" / "stdin.wav"), moduleBytes);
    EXPECT_FALSE(fs::exists(dir / "new.wav"));
    fs::remove(dir / "new.wav");
  }
}

// Playback without a sound card: a file PCM over the null PCM from the
// tests' ALSA configuration takes what the program plays.
class CliPlaybackTest : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    if (!fs::exists(alsaConfig))
      GTEST_SKIP() << "no ALSA test configuration at " << alsaConfig;
    capture = dir / "played.raw";
    setup.env["ALSA_CONFIG_PATH"] = alsaConfig;
    device = "fcreplay_capture:FILE=\"" + capture.string() + "\"";
  }
  fs::path capture;
  std::string device;
};

TEST_F(CliPlaybackTest, EscapeFromAPipeStopsPlaybackPromptly) {
  // Playback loops for ever: a program that missed the key would not end.
  setup.input = "\033";
  Outcome r = run({"-d", device, "song.fc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, announcement("song.fc")) << "no banner when the output is no terminal";
}

TEST_F(CliPlaybackTest, PlaysTheLibrarysFramesUntilTheLimit) {
  Player player;
  ASSERT_TRUE(player.load(module.c_str()));
  std::vector<int16_t> expected(2 * 22050);
  player.render(expected.data(), 22050);
  Outcome r = run({"-q", "-t", "0.5", "-d", device, module}); // end of input does not stop
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<int16_t> played = rawSamples(readFile(capture));
  ASSERT_GE(played.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
  EXPECT_TRUE(std::all_of(played.begin() + ptrdiff_t(expected.size()), played.end(), [](int16_t s) {
    return s == 0;
  })) << "silence after the limit";
}

TEST_F(CliPlaybackTest, PlaysAtTheChosenRate) {
  Player player;
  ASSERT_TRUE(player.load(module.c_str()));
  ASSERT_TRUE(player.setSampleRate(96000));
  std::vector<int16_t> expected(2 * 48000);
  player.render(expected.data(), 48000);
  Outcome r = run({"-q", "-t", "0.5", "-r", "96000", "-d", device, module});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<int16_t> played = rawSamples(readFile(capture));
  ASSERT_GE(played.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
}

TEST_F(CliPlaybackTest, EndOfInputKeepsPlayingAndSigtermStopsCleanly) {
  setup.signalWhen = fileReaches(capture, 44100 * 4 / 2);
  Outcome r = run({"-d", device, module});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(readFile(capture).size(), 44100u * 4 / 2) << "still playing after the input ended";
}

TEST_F(CliPlaybackTest, AnUnusableDeviceIsReportedWithAHint) {
  Outcome r = run({"-d", "no_such_device_here", module});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fcreplay: cannot start the sound output: "), std::string::npos) << r.err;
  // The device, the ALSA call and ALSA's reason, in Linux terms.
  EXPECT_NE(r.err.find("ALSA device \"no_such_device_here\": snd_pcm_open failed: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("cooperative"), std::string::npos) << r.err;
  // No device at all: render to a file, or choose another device.
  EXPECT_NE(r.err.find("use -o FILE.wav"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("use -d NAME (fcreplay --list-devices lists them)"), std::string::npos)
      << r.err;
}

TEST_F(CliPlaybackTest, ADeviceFromTheEnvironmentIsNamedAsSuch) {
  setup.env["FCREPLAY_DEVICE"] = "no_such_device_here";
  Outcome r = run({module});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ALSA device \"no_such_device_here\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fcreplay: the device is named by the environment variable "
                       "FCREPLAY_DEVICE=no_such_device_here\n"),
            std::string::npos)
      << r.err;
  // -d goes before the environment, and is not blamed on it.
  r = run({"-d", "no_such_device_either", module});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("FCREPLAY_DEVICE"), std::string::npos) << r.err;
}

TEST_F(CliPlaybackTest, StartStepErrorsWhilePlayingAreThoseOfEveryMode) {
  std::filesystem::copy_file(module, dir / "other.fc");
  const std::string line =
      "fcreplay: song.fc: start step 3 is beyond the track table (3 steps; valid steps are 0 to "
      "2)\n";
  Outcome r = run({"-s", "3", "-d", device, "song.fc"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, line + "Try 'fcreplay --help' for more information.\n");
  EXPECT_EQ(r.out, "");
  r = run({"-q", "-s", "3", "-d", device, "song.fc", "other.fc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line + "fcreplay: other.fc" + line.substr(line.find(':', 10)));
}

TEST_F(CliPlaybackTest, ListsThePlaybackDevicesWithTheirDescriptions) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--list-devices"}, std::vector<std::string>{"-d", "help"}}) {
    SCOPED_TRACE(args.back());
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("ALSA playback devices", 0), 0u) << r.out;
    // The test configuration defines no "default": the list does not claim it.
    EXPECT_NE(r.out.find("without -d: \"default\", which this ALSA configuration does not "
                         "define"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nfcreplay_null\n    fcreplay test device\n    Discards every frame\n"),
              std::string::npos)
        << r.out;
  }
}

} // namespace
