// The program as a user meets it at a terminal and with many files: keys typed
// on a pseudo-terminal (several at once), suspension, the status line, the
// start step, lists of modules played one after another and batch conversion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fcreplay/fcreplay.hpp"
#include "kit/moduleBuilder.h"

namespace fs = std::filesystem;
using namespace fcreplay;
using namespace std::chrono_literals;

namespace {

const std::string binary = FCREPLAY_BINARY;
const std::string alsaConfig = std::string(FCREPLAY_SOURCE_DIR) + "/tests/alsa/asound.conf";

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<int16_t> rawSamples(const std::string &bytes) {
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
  return pcm;
}

std::vector<int16_t> readSound(const fs::path &path) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    return {};
  std::vector<int16_t> pcm(size_t(info.frames) * size_t(info.channels));
  sf_readf_short(file, pcm.data(), info.frames);
  sf_close(file);
  return pcm;
}

// An FC14 song of `steps` steps at `speed`, its notes moved by `transpose`.
kit::ModuleDesc song(int steps = 3, uint8_t speed = 4, int8_t transpose = 0) {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  for (int s = 0; s < steps; ++s)
    m.steps.push_back({{{{0, int8_t(s + transpose), 0}, {1, transpose, 0}, {0, 7, 0}, {1, -12, 0}}},
                       uint8_t(s == 0 ? speed : 0)});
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

// A track table longer than the 16-bit track position reaches: the song plays
// steps 0 to 5041 (one row each, but 5041 lasts 32 rows at speed 15) and then
// starts again at step 0; step 5042 is never reached.
kit::ModuleDesc beyondReach() {
  kit::ModuleDesc m;
  m.variant = kit::Variant::fc14;
  m.steps.assign(5045, kit::TrackStep{});
  m.steps[0].speed = 1;
  for (auto &column : m.steps[5041].columns)
    column.pattern = 1;
  m.steps[5041].speed = 15;
  m.patterns = {{{kit::note("C-2"), 0}, {0x49, 0}},
                kit::Pattern(32, kit::Row{kit::note("E-2"), 0})};
  m.volSeqs = {{.speed = 1, .data = {64, 0xE1}}};
  m.waveforms = {kit::squareWave(32)};
  return m;
}

// One pass of the module at `path` as the library renders it.
std::vector<int16_t> onePass(const fs::path &path) {
  Player player;
  EXPECT_TRUE(player.load(path.c_str()));
  const SongLength length = player.duration(1);
  std::vector<int16_t> pcm(2 * length.frames);
  EXPECT_EQ(player.render(pcm.data(), length.frames), length.frames);
  return pcm;
}

// The program on a pseudo-terminal, as a user at a terminal runs it. With
// `jobControl` a small shell sits between: the program runs in its own
// process group in the foreground, and the shell writes "[stopped]" when it
// stops and continues it (fg) on the next line typed.
class Terminal {
public:
  Terminal(const std::vector<std::string> &args, const fs::path &cwd, unsigned short columns = 100,
           bool jobControl = false, const std::map<std::string, std::string> &env = {}) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0)
        _exit(120);
      setenv("ALSA_CONFIG_PATH", alsaConfig.c_str(), 1);
      setenv("TERM", "xterm", 1);
      for (const auto &[name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
      std::vector<char *> argv{const_cast<char *>(binary.c_str())};
      for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      if (!jobControl) {
        execv(binary.c_str(), argv.data());
        _exit(121);
      }
      std::signal(SIGTTOU, SIG_IGN);
      pid_t program = fork();
      if (program == 0) {
        setpgid(0, 0);
        tcsetpgrp(0, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        execv(binary.c_str(), argv.data());
        _exit(121);
      }
      setpgid(program, program);
      tcsetpgrp(0, program);
      while (true) {
        int status = 0;
        if (waitpid(program, &status, WUNTRACED) < 0)
          _exit(123);
        if (!WIFSTOPPED(status))
          _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        tcsetpgrp(0, getpgrp());
        const char note[] = "\r\n[stopped]\r\n";
        (void)!write(1, note, sizeof note - 1);
        char line[64];
        (void)!read(0, line, sizeof line); // "fg\n"
        tcsetpgrp(0, program);
        kill(-program, SIGCONT);
      }
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      close(master_);
  }

  void signal(int number) { kill(pid_, number); }

  void type(const std::string &keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Reads until `text` appears after `from` in the output; true when it did
  // within `limit`.
  bool waitFor(const std::string &text, std::chrono::milliseconds limit = 5s, size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      readSome(20);
    }
    return true;
  }

  // The terminal's mode flags as the program left them.
  tcflag_t localFlags() {
    termios mode{};
    tcgetattr(master_, &mode);
    return mode.c_lflag;
  }

  // Waits for the program to end (reading its output); the exit status, or
  // -1 when it did not end within `limit`.
  int finish(std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return -1;
      readSome(20);
    }
    exited_ = true;
    readSome(0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string output;

private:
  void readSome(int ms) {
    pollfd in{master_, POLLIN, 0};
    if (::poll(&in, 1, ms) <= 0)
      return;
    char chunk[4096];
    ssize_t got = ::read(master_, chunk, sizeof chunk);
    if (got > 0)
      output.append(chunk, size_t(got));
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fcreplay_session_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFile(dir / "song.fc", kit::build(song()));
    capture = dir / "played.raw";
    device = "fcreplay_capture:FILE=\"" + capture.string() + "\"";
    if (!fs::exists(alsaConfig))
      GTEST_SKIP() << "no ALSA test configuration";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the program with its output in files and no input; the exit status.
  int run(const std::vector<std::string> &args, std::string *out = nullptr,
          std::string *err = nullptr, const std::string &input = "/dev/null",
          const std::string &deviceVariable = "") {
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0)
        _exit(120);
      setenv("ALSA_CONFIG_PATH", alsaConfig.c_str(), 1);
      if (!deviceVariable.empty())
        setenv("FCREPLAY_DEVICE", deviceVariable.c_str(), 1);
      int none = open(input.c_str(), O_RDONLY);
      dup2(none, 0);
      int o = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char *> argv{const_cast<char *>(binary.c_str())};
      for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(121);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (out)
      *out = readFile(dir / ".out");
    if (err)
      *err = readFile(dir / ".err");
    fs::remove(dir / ".out");
    fs::remove(dir / ".err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path dir, capture;
  std::string device;
};

TEST_F(SessionTest, KeysTypedTogetherAreAllHandled) {
  Terminal term({"-d", device, "song.fc"}, dir);
  ASSERT_TRUE(term.waitFor("vol 100%")) << term.output;
  size_t mark = term.output.size();
  term.type("+++++");
  EXPECT_TRUE(term.waitFor("vol 150%", 3s, mark)) << term.output.substr(mark);
  mark = term.output.size();
  term.type("\033[C\033[C"); // Right twice
  EXPECT_TRUE(term.waitFor("step 2/3", 3s, mark)) << term.output.substr(mark);
  mark = term.output.size();
  term.type("-_-");
  EXPECT_TRUE(term.waitFor("vol 120%", 3s, mark)) << term.output.substr(mark);
  mark = term.output.size();
  term.type("13");
  EXPECT_TRUE(term.waitFor("1[mute]", 3s, mark)) << term.output.substr(mark);
  EXPECT_TRUE(term.waitFor("3[mute]", 3s, mark)) << term.output.substr(mark);
  mark = term.output.size();
  term.type("h");
  EXPECT_TRUE(term.waitFor("mute / unmute channel", 3s, mark)) << term.output.substr(mark);
  term.type("q");
  EXPECT_EQ(term.finish(), 0) << term.output;
}

// Right at step 5041 asks for a step the song never reaches: whatever the
// player does about it, keys and stop signals are answered at once and the
// terminal is given back as it was lent.
TEST_F(SessionTest, KeysAndStopSignalsAnswerWhileAMoveRuns) {
  writeFile(dir / "long.fc", kit::build(beyondReach()));
  struct Case {
    const char *name;
    std::string key; // typed to stop, or empty: SIGTERM
    int status;
  };
  const Case cases[] = {{"Escape", "\033", 0}, {"Ctrl-C", "\x03", 0}, {"SIGTERM", "", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Terminal term({"-d", device, "-s", "5041", "long.fc"}, dir);
    ASSERT_TRUE(term.waitFor("step 5041/5045", 10s)) << term.output;
    EXPECT_EQ(term.localFlags() & (ICANON | ECHO), 0u);
    term.type("\033[C"); // Right
    std::this_thread::sleep_for(300ms);
    size_t mark = term.output.size();
    term.type("+"); // a key while the move runs
    EXPECT_TRUE(term.waitFor("vol 110%", 3s, mark)) << term.output.substr(mark);
    if (c.key.empty())
      term.signal(SIGTERM);
    else
      term.type(c.key);
    EXPECT_EQ(term.finish(1s), c.status) << term.output;
    EXPECT_EQ(term.localFlags() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
  }
}

// A module from standard input when that is a terminal: said at once, not
// waited for.
TEST_F(SessionTest, StandardInputOnATerminalIsRefused) {
  const std::vector<std::string> cases[] = {
      {"-d", device, "-"}, {"-o", "x.wav", "-"}, {"-o", "out/", "-"}, {"--dump", "-"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(args[args.size() - 2]);
    Terminal term(args, dir);
    EXPECT_EQ(term.finish(5s), 1) << term.output;
    EXPECT_NE(term.output.find("a terminal, not a module"), std::string::npos) << term.output;
  }
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

// Each entry's message comes when its turn comes: a module that cannot be
// played is reported after the one before it has played, not when the list
// looks ahead for it.
TEST_F(SessionTest, AListReportsEachEntryInItsTurn) {
  writeFile(dir / "b.fc", kit::build(song(2, 3, 1)));
  std::ofstream(dir / "notes.txt") << "not a module\n";
  Terminal term({"-d", device, "-t", "1", "song.fc", "nothere.fc", "b.fc", "notes.txt"}, dir);
  EXPECT_EQ(term.finish(), 1) << term.output;
  const std::vector<std::string> inOrder = {
      "Now playing song.fc... (1/4)", "fcreplay: File error: nothere.fc: No such file",
      "Now playing b.fc... (3/4)", "fcreplay: notes.txt: not a Future Composer module"};
  size_t at = 0;
  for (const std::string &text : inOrder) {
    const size_t found = term.output.find(text);
    ASSERT_NE(found, std::string::npos) << text << " in " << term.output;
    EXPECT_GE(found, at) << text << " in " << term.output;
    at = found;
  }
}

// Raw PCM is not written to a terminal unless forced, as compressors do.
TEST_F(SessionTest, RawPcmIsNotWrittenToATerminalUnlessForced) {
  {
    Terminal term({"-t", "1", "-o", "-", "song.fc"}, dir);
    EXPECT_EQ(term.finish(5s), 1) << term.output;
    EXPECT_NE(term.output.find("standard output is a terminal: raw PCM is not written to it"),
              std::string::npos)
        << term.output;
  }
  Terminal forced({"-q", "-f", "-t", "0.01", "-o", "-", "song.fc"}, dir);
  EXPECT_EQ(forced.finish(5s), 0) << forced.output;
}

TEST_F(SessionTest, SuspendRestoresTheTerminalAndContinueTakesItBack) {
  Terminal term({"-d", device, "song.fc"}, dir, 100, true);
  ASSERT_TRUE(term.waitFor("vol 100%")) << term.output;
  EXPECT_EQ(term.localFlags() & (ICANON | ECHO), 0u) << "keys are read one by one";
  term.type("\x1a"); // Ctrl-Z
  ASSERT_TRUE(term.waitFor("[stopped]")) << term.output;
  EXPECT_EQ(term.localFlags() & (ICANON | ECHO), tcflag_t(ICANON | ECHO))
      << "the shell gets its terminal back as it lent it";
  size_t mark = term.output.size();
  term.type("fg\n");
  // Back in the player's mode, redrawn, and keys work at once.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while ((term.localFlags() & ICANON) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(term.localFlags() & (ICANON | ECHO), 0u);
  EXPECT_TRUE(term.waitFor("vol 100%", 3s, mark)) << "redrawn";
  mark = term.output.size();
  term.type("+");
  EXPECT_TRUE(term.waitFor("vol 110%", 3s, mark)) << term.output.substr(mark);
  term.type("q");
  EXPECT_EQ(term.finish(), 0) << term.output;
}

TEST_F(SessionTest, TheStatusLineShowsTheSongPositionAfterAJump) {
  // Step 2 begins 5.2 s into the song (3 ticks of lead-in and 2 × 32 rows at
  // speed 4); one pass lasts 7.74 s.
  Terminal term({"-d", device, "song.fc"}, dir);
  ASSERT_TRUE(term.waitFor("pass 1")) << term.output;
  size_t mark = term.output.size();
  term.type("\033[C\033[C");
  EXPECT_TRUE(term.waitFor("0:05 / 0:07  pass 1  step 2/3", 3s, mark)) << term.output.substr(mark);
  term.type("q");
  EXPECT_EQ(term.finish(), 0);
  EXPECT_EQ(term.output.find("row -1"), std::string::npos) << "no row before the first one";
}

TEST_F(SessionTest, NarrowTerminalsDropWholeFields) {
  struct Case {
    unsigned short columns;
    std::vector<std::string> shown, dropped;
  } cases[] = {
      {40, {"step 0/3", "ch 1 2 3 4"}, {"row", "speed", "1["}},
      {24, {"step 0/3"}, {"vol", "pass", "row"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.columns);
    Terminal term({"-d", device, "song.fc"}, dir, c.columns);
    ASSERT_TRUE(term.waitFor("step 0/3")) << term.output;
    std::this_thread::sleep_for(300ms);
    term.type("q");
    ASSERT_EQ(term.finish(), 0);
    // The last full status line drawn.
    size_t end = term.output.rfind("\033[K\r");
    if (end == std::string::npos)
      end = term.output.rfind("\033[K");
    size_t begin = term.output.rfind('\r', end - 1);
    ASSERT_NE(begin, std::string::npos);
    std::string line = term.output.substr(begin + 1, end - begin - 1);
    EXPECT_LT(line.size(), c.columns) << line;
    for (const auto &text : c.shown)
      EXPECT_NE(line.find(text), std::string::npos) << line;
    for (const auto &text : c.dropped)
      EXPECT_EQ(line.find(text), std::string::npos) << line;
  }
}

// The status line last drawn before `end` (the text between its carriage
// return and its line end).
std::string lastStatusLine(const std::string &output, size_t end = std::string::npos) {
  end = output.rfind("\033[K", end);
  if (end == std::string::npos)
    return "";
  size_t begin = output.rfind('\r', end - 1);
  return begin == std::string::npos ? "" : output.substr(begin + 1, end - begin - 1);
}

TEST_F(SessionTest, TheChannelsStayInViewAtEightyAndFortyColumns) {
  // The longest line: a list, and a band-limited model with the LED filter.
  writeFile(dir / "b.fc", kit::build(song(3, 4, 2)));
  struct Case {
    unsigned short columns;
    std::vector<std::string> shown;
  } cases[] = {
      {80, {"1/2", "step 0/3", "vol 100%", "a500+LED"}},
      {40, {" / 0:07", "step 0/3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.columns);
    Terminal term({"-d", device, "--model", "a500", "--led", "song.fc", "b.fc"}, dir, c.columns);
    ASSERT_TRUE(term.waitFor("ch 1 2 3 4")) << term.output;
    size_t mark = term.output.size();
    term.type("2");
    ASSERT_TRUE(term.waitFor("ch 1 - 3 4", 3s, mark)) << term.output.substr(mark);
    const size_t at = term.output.find("ch 1 - 3 4", mark);
    const std::string line = lastStatusLine(term.output, term.output.find("\033[K", at));
    EXPECT_LT(line.size(), c.columns) << line;
    for (const auto &text : c.shown)
      EXPECT_NE(line.find(text), std::string::npos) << text << " in " << line;
    term.type("q");
    EXPECT_EQ(term.finish(), 0);
  }
}

TEST_F(SessionTest, TheLastStatusStaysWhenPlaybackEnds) {
  for (const bool patterns : {false, true}) {
    SCOPED_TRACE(patterns);
    std::vector<std::string> args = {"-d", device, "-t", "1", "song.fc"};
    if (patterns)
      args.push_back("--patterns");
    Terminal term(args, dir, 80);
    ASSERT_EQ(term.finish(), 0) << term.output;
    const size_t last = term.output.rfind("vol 100%");
    ASSERT_NE(last, std::string::npos) << term.output;
    const std::string after = term.output.substr(last);
    // The line ends and the cursor goes below it: it is not cleared ...
    EXPECT_EQ(after.find("\r\033[K"), std::string::npos) << after;
    EXPECT_EQ(after.find("A\r\033[J"), std::string::npos) << after;
    EXPECT_NE(after.find('\n'), std::string::npos) << after;
    // ... and the pattern view above it is.
    if (patterns) {
      const size_t up = term.output.rfind("A\r", last);
      ASSERT_NE(up, std::string::npos);
      EXPECT_EQ(term.output.substr(up, last - up).find('\n'), std::string::npos)
          << "no pattern rows above the last status line";
      EXPECT_NE(after.find("\033[J"), std::string::npos) << after;
    }
  }
}

// The words of the key help as --help lists them.
std::vector<std::string> keyHelpWords(const std::string &help) {
  const size_t begin = help.find("Keys while playing on a terminal:\n");
  const size_t end = help.find("When standard input is not a terminal");
  std::vector<std::string> words;
  std::istringstream in(help.substr(begin + 34, end - begin - 34));
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

TEST_F(SessionTest, TheKeyHelpWrapsByWordsAtAnyWidth) {
  std::string help;
  ASSERT_EQ(run({"--help"}, &help), 0);
  const std::vector<std::string> words = keyHelpWords(help);
  ASSERT_GT(words.size(), 40u);
  for (const unsigned short columns : {80, 40, 30}) {
    SCOPED_TRACE(columns);
    Terminal term({"-d", device, "song.fc"}, dir, columns);
    ASSERT_TRUE(term.waitFor("step 0/3")) << term.output;
    const size_t mark = term.output.size();
    term.type("h");
    ASSERT_TRUE(term.waitFor("Keys:\r\n", 3s, mark)) << term.output.substr(mark);
    std::this_thread::sleep_for(300ms);
    term.type("q");
    ASSERT_EQ(term.finish(), 0);
    // The lines after "Keys:", up to the status line drawn again.
    const size_t begin = term.output.find("Keys:\r\n", mark) + 7;
    std::vector<std::string> shown;
    for (size_t at = begin, end; (end = term.output.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
      const std::string line = term.output.substr(at, end - at);
      if (line.find('\033') != std::string::npos || line.find('\r') != std::string::npos)
        break;
      EXPECT_LT(line.size(), columns) << line;
      std::istringstream in(line);
      for (std::string word; in >> word;)
        shown.push_back(word);
      if (shown.size() >= words.size())
        break;
    }
    EXPECT_EQ(shown, words) << "every word whole, in its order";
  }
}

TEST_F(SessionTest, TheLedKeyAgreesWithTheLedOption) {
  Terminal term({"-d", device, "song.fc"}, dir);
  ASSERT_TRUE(term.waitFor("  exact")) << term.output;
  size_t mark = term.output.size();
  term.type("l");
  // As --led without a band-limited model: refused, with the way to it.
  ASSERT_TRUE(term.waitFor(
      "The LED filter (key l) works in the a500 and a1200 models: press m to choose one.", 3s,
      mark))
      << term.output.substr(mark);
  {
    // At 40 columns the same words, wrapped between words, with no line of a
    // lone word left over from the sentence.
    Terminal narrow({"-d", device, "song.fc"}, dir, 40);
    ASSERT_TRUE(narrow.waitFor("step 0/3")) << narrow.output;
    const size_t from = narrow.output.size();
    narrow.type("l");
    ASSERT_TRUE(narrow.waitFor("choose one.", 3s, from)) << narrow.output.substr(from);
    EXPECT_NE(narrow.output.find("\r\na500 and a1200 models: press m to\r\nchoose one.", from),
              std::string::npos)
        << narrow.output.substr(from);
    narrow.type("q");
    EXPECT_EQ(narrow.finish(), 0);
  }
  term.type("m");
  ASSERT_TRUE(term.waitFor("  a500", 3s, mark)) << term.output.substr(mark);
  EXPECT_EQ(term.output.find("a500+LED", mark), std::string::npos)
      << "the refused key left the filter off";
  mark = term.output.size();
  term.type("l");
  EXPECT_TRUE(term.waitFor("a500+LED", 3s, mark)) << term.output.substr(mark);
  term.type("q");
  EXPECT_EQ(term.finish(), 0);
}

TEST_F(SessionTest, TheBannerGreetsAListenerAtATerminalOnly) {
  Terminal play({"-d", device, "song.fc"}, dir);
  ASSERT_TRUE(play.waitFor("Now playing song.fc...")) << play.output;
  const size_t banner = play.output.find("press Escape to stop");
  EXPECT_LT(banner, play.output.find("Now playing song.fc...")) << play.output;
  play.type("q");
  EXPECT_EQ(play.finish(), 0);
  // A render on a terminal: its own line and progress, no banner.
  Terminal render({"-o", "x.wav", "-t", "1", "song.fc"}, dir);
  ASSERT_EQ(render.finish(), 0) << render.output;
  EXPECT_NE(render.output.find("Rendering song.fc to x.wav..."), std::string::npos)
      << render.output;
  EXPECT_EQ(render.output.find("Escape"), std::string::npos) << render.output;
  EXPECT_EQ(render.output.find("====="), std::string::npos) << render.output;
}

TEST_F(SessionTest, EscapeQAndCtrlCStopARenderOnATerminal) {
  for (const std::string key : {"q", "\033", "\x03"}) {
    SCOPED_TRACE(int(key[0]));
    Terminal term({"-o", "long.wav", "-t", "30000", "song.fc"}, dir);
    ASSERT_TRUE(term.waitFor("%  ")) << term.output; // the progress
    term.type(key);
    EXPECT_EQ(term.finish(), 1) << term.output;
    EXPECT_FALSE(fs::exists(dir / "long.wav"));
    size_t message = term.output.find("fcreplay: ");
    ASSERT_NE(message, std::string::npos) << term.output;
    EXPECT_NE(term.output.find(" long.wav not written"), std::string::npos) << term.output;
    // The message starts on a line of its own.
    EXPECT_EQ(term.output.substr(message - 4, 4), "\r\033[K") << term.output;
  }
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"song.fc"});
}

TEST_F(SessionTest, StartStepPlaysAtTheSpeedInForceThere) {
  // Step 2 has no speed byte: the song reaches it at speed 4, not the 3 that
  // the engine's own start would take.
  Player library;
  ASSERT_TRUE(library.load((dir / "song.fc").c_str()));
  ASSERT_TRUE(library.seekStep(2));
  EXPECT_EQ(library.position().speed, 4u);
  const uint64_t at = library.position().frames;
  const uint64_t rest = library.duration(1).frames - at;
  std::vector<int16_t> expected(2 * rest);
  ASSERT_EQ(library.render(expected.data(), rest), rest);

  ASSERT_EQ(run({"-q", "-s", "2", "-o", "s2.wav", "song.fc"}), 0);
  EXPECT_EQ(readSound(dir / "s2.wav"), expected) << "from step 2 to the end of the pass";
  std::string out;
  ASSERT_EQ(run({"-i", "-s", "2", "song.fc"}, &out), 0);
  EXPECT_NE(out.find("Start speed:         4\n"), std::string::npos) << out;
  // The engine's own start stays in the library.
  ASSERT_TRUE(library.restart(2));
  EXPECT_EQ(library.position().speed, 3u);
}

TEST_F(SessionTest, AListPlaysEachModuleOncePassInOrder) {
  const std::vector<std::string> names = {"a.fc", "b.fc", "c.fc"};
  writeFile(dir / "a.fc", kit::build(song(1, 3, 0)));
  writeFile(dir / "b.fc", kit::build(song(2, 3, 2)));
  writeFile(dir / "c.fc", kit::build(song(1, 4, -3)));
  std::vector<int16_t> expected;
  for (const auto &name : names) {
    std::vector<int16_t> pass = onePass(dir / name);
    expected.insert(expected.end(), pass.begin(), pass.end());
  }
  std::string out, err;
  ASSERT_EQ(run({"-d", device, "a.fc", "b.fc", "c.fc"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("Now playing a.fc... (1/3)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Now playing b.fc... (2/3)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Now playing c.fc... (3/3)\n"), std::string::npos) << out;
  std::vector<int16_t> played = rawSamples(readFile(capture));
  ASSERT_GE(played.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()))
      << "one module after the other, without a gap";
  EXPECT_TRUE(std::all_of(played.begin() + ptrdiff_t(expected.size()), played.end(),
                          [](int16_t s) { return s == 0; }));

  // A missing and a broken file are reported in one line each and skipped;
  // the exit status tells.
  std::ofstream(dir / "text.fc") << "not a module at all, but long enough to be read";
  ASSERT_EQ(run({"-q", "-d", device, "a.fc", "missing.fc", "text.fc", "c.fc"}, &out, &err), 1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("missing.fc"), std::string::npos) << err;
  EXPECT_NE(err.find("text.fc"), std::string::npos) << err;
  std::vector<int16_t> a = onePass(dir / "a.fc"), c = onePass(dir / "c.fc");
  a.insert(a.end(), c.begin(), c.end());
  played = rawSamples(readFile(capture));
  ASSERT_GE(played.size(), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), played.begin()));
}

// The end of a list is decided by the list: however short the modules play,
// each one plays, in order, even when the next is not ready in time.
TEST_F(SessionTest, ShortModulesAllPlayInOrder) {
  std::vector<std::string> args = {"-d", device, "-t", "0.01"};
  for (int i = 0; i < 30; ++i) {
    args.push_back("m" + std::to_string(i) + ".fc");
    writeFile(dir / args.back(), kit::build(song(3, 3, int8_t(i % 12))));
  }
  // A name that would retitle the terminal is shown escaped there too.
  const std::string bad = "m\x1b]0;owned\x07.fc";
  fs::rename(dir / "m1.fc", dir / bad);
  args[5] = bad;
  std::string out, err;
  ASSERT_EQ(run(args, &out, &err), 0) << err;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  size_t at = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string name = i == 1 ? "m\\x1b]0;owned\\x07.fc" : "m" + std::to_string(i) + ".fc";
    const std::string line =
        "Now playing " + name + "... (" + std::to_string(i + 1) + "/30)" + "\n";
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << out;
  }
  // Each module's 441 frames; the module after one that ended early may
  // start after some silence, but nothing is lost.
  const std::vector<int16_t> played = rawSamples(readFile(capture));
  EXPECT_GE(played.size(), size_t(2 * 30 * 441));
}

TEST_F(SessionTest, NextAndPreviousModuleKeys) {
  writeFile(dir / "a.fc", kit::build(song(3, 6, 0)));
  writeFile(dir / "b.fc", kit::build(song(3, 6, 2)));
  Terminal term({"-d", device, "a.fc", "b.fc"}, dir);
  ASSERT_TRUE(term.waitFor("Now playing a.fc... (1/2)")) << term.output;
  ASSERT_TRUE(term.waitFor("1/2")) << term.output;
  size_t mark = term.output.size();
  term.type("n");
  EXPECT_TRUE(term.waitFor("Now playing b.fc... (2/2)", 3s, mark)) << term.output.substr(mark);
  mark = term.output.size();
  term.type("p");
  EXPECT_TRUE(term.waitFor("Now playing a.fc... (1/2)", 3s, mark)) << term.output.substr(mark);
  term.type("q");
  EXPECT_EQ(term.finish(), 0);
}

TEST_F(SessionTest, ShuffleAndLoopList) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("m" + std::to_string(i) + ".fc");
    writeFile(dir / names.back(), kit::build(song(1, 3, int8_t(i))));
  }
  std::vector<std::string> args = {"-d", device, "-t", "0.05", "--shuffle"};
  args.insert(args.end(), names.begin(), names.end());
  std::string out, err;
  ASSERT_EQ(run(args, &out, &err), 0) << err;
  for (const auto &name : names)
    EXPECT_NE(out.find("Now playing " + name + "..."), std::string::npos) << out;
  // Again from the first after the last.
  Terminal term({"-d", device, "-t", "0.2", "--loop-list", "m0.fc", "m1.fc"}, dir);
  ASSERT_TRUE(term.waitFor("Now playing m1.fc... (2/2)")) << term.output;
  EXPECT_TRUE(term.waitFor("Now playing m0.fc... (1/2)")) << term.output;
  term.type("q");
  EXPECT_EQ(term.finish(), 0);
}

TEST_F(SessionTest, BatchConversionMatchesSingleRenders) {
  fs::create_directories(dir / "in");
  std::vector<std::string> args = {"-q", "-j", "2", "-o", "out/"};
  for (int i = 0; i < 200; ++i) {
    std::string name = "m" + std::to_string(i) + ".fc";
    writeFile(dir / "in" / name,
              kit::build(song(1 + i % 3, uint8_t(3 + i % 4), int8_t(i % 13 - 6))));
    args.push_back("in/" + name);
  }
  std::string out, err;
  ASSERT_EQ(run(args, &out, &err), 0) << err;
  size_t files = 0;
  for (const auto &entry : fs::directory_iterator(dir / "out")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 200u);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    std::string name = "m" + std::to_string(i);
    ASSERT_EQ(readSound(dir / "out" / (name + ".wav")), onePass(dir / "in" / (name + ".fc")));
  }
  // Byte for byte the file a single render writes.
  ASSERT_EQ(run({"-q", "-o", "single.wav", "in/m7.fc"}), 0);
  ASSERT_EQ(run({"-q", "-o", "m7.wav", "in/m7.fc"}), 0);
  EXPECT_EQ(readFile(dir / "out" / "m7.wav"), readFile(dir / "m7.wav"));
}

TEST_F(SessionTest, BatchReportsFailuresAndKeepsExistingFiles) {
  fs::create_directories(dir / "out");
  fs::copy_file(dir / "song.fc", dir / "other.fc");
  std::ofstream(dir / "out" / "other.flac") << "keep me";
  std::string out, err;
  EXPECT_EQ(run({"-o", "out", "--format", "flac", "song.fc", "other.fc", "missing.fc"}, &out, &err),
            1);
  EXPECT_TRUE(fs::exists(dir / "out" / "song.flac"));
  EXPECT_EQ(readFile(dir / "out" / "other.flac"), "keep me");
  EXPECT_NE(err.find("other.flac exists"), std::string::npos) << err;
  EXPECT_NE(err.find("missing.fc"), std::string::npos) << err;
  EXPECT_NE(err.find("2 of 3 modules failed"), std::string::npos) << err;
  EXPECT_NE(out.find("Wrote 1 of 3 files to out/"), std::string::npos) << out;
}

// Every file of a batch is known before it starts: two modules whose files
// meet (mixes of one name; a module's channel file and another module's mix)
// are a usage error and nothing is written, whatever -f and -j say. Modules
// whose files are apart all get theirs.
TEST_F(SessionTest, BatchFilesThatMeetAreRefusedBeforeAnythingIsWritten) {
  fs::create_directories(dir / "sub");
  fs::copy_file(dir / "song.fc", dir / "sub" / "song.fc");
  fs::copy_file(dir / "song.fc", dir / "song.ch1.fc");
  fs::copy_file(dir / "song.fc", dir / "tune.fc");
  struct Case {
    std::vector<std::string> modules;
    std::string clash;
  } cases[] = {
      {{"song.fc", "sub/song.fc"}, "song.fc and sub/song.fc would both write out/song.wav"},
      {{"song.fc", "song.ch1.fc"}, "song.fc and song.ch1.fc would both write out/song.ch1.wav"},
      {{"song.ch1.fc", "song.fc"}, "song.ch1.fc and song.fc would both write out/song.ch1.wav"},
  };
  for (const Case &c : cases)
    for (const char *jobs : {"1", "2"}) {
      SCOPED_TRACE(c.modules[1] + " -j" + jobs);
      fs::remove_all(dir / "out");
      std::vector<std::string> args = {"-f", "--stems", "-o", "out/", "-j", jobs};
      args.insert(args.end(), c.modules.begin(), c.modules.end());
      std::string out, err;
      EXPECT_EQ(run(args, &out, &err), 2) << err;
      EXPECT_NE(err.find("fcreplay: " + c.clash), std::string::npos) << err;
      EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is made, not even the folder";
    }
  // Apart: ten distinct files.
  for (const char *jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("apart -j") + jobs);
    fs::remove_all(dir / "out");
    std::string out, err;
    ASSERT_EQ(run({"-f", "--stems", "-o", "out/", "-j", jobs, "song.fc", "tune.fc"}, &out, &err), 0)
        << err;
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir / "out"))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 10u);
  }
}

// -n leaves a module any of whose files exists (its mix or a channel file)
// and says so; the rest are rendered.
TEST_F(SessionTest, BatchStemsWithNoOverwriteLeaveModulesWhoseFilesExist) {
  fs::copy_file(dir / "song.fc", dir / "tune.fc");
  fs::create_directories(dir / "out");
  std::ofstream(dir / "out" / "song.ch3.wav") << "from an earlier run";
  std::string out, err;
  ASSERT_EQ(run({"-n", "--stems", "-o", "out/", "song.fc", "tune.fc"}, &out, &err), 0) << err;
  EXPECT_EQ(readFile(dir / "out" / "song.ch3.wav"), "from an earlier run");
  EXPECT_FALSE(fs::exists(dir / "out" / "song.wav"));
  EXPECT_TRUE(fs::exists(dir / "out" / "tune.wav"));
  EXPECT_TRUE(fs::exists(dir / "out" / "tune.ch4.wav"));
  EXPECT_NE(out.find("song.fc: not rendered, as out/song.ch3.wav exists (-n)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Wrote 1 of 2 files to out/ (1 left as they exist)"), std::string::npos)
      << out;
}

TEST_F(SessionTest, ABatchRunsAgainOverWhatIsDone) {
  std::vector<std::string> args = {"-n", "-o", "out/"};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "m" + std::to_string(i) + ".fc";
    writeFile(dir / name, kit::build(song(1 + i % 3, 3, int8_t(i))));
    args.push_back(name);
  }
  fs::create_directories(dir / "out");
  std::ofstream(dir / "out" / "m1.wav") << "from an earlier run";
  std::string out, err;
  ASSERT_EQ(run(args, &out, &err), 0) << err;
  EXPECT_EQ(readFile(dir / "out" / "m1.wav"), "from an earlier run");
  for (const char *name : {"m0", "m2", "m3"})
    EXPECT_EQ(readSound(dir / "out" / (std::string(name) + ".wav")),
              onePass(dir / (std::string(name) + ".fc")));
  // The summary: files, the music in them, the time and the speed.
  EXPECT_NE(out.find("Wrote 3 of 4 files to out/ (1 left as they exist): "), std::string::npos)
      << out;
  EXPECT_NE(out.find(" of music in "), std::string::npos) << out;
  EXPECT_NE(out.find("x real time\n"), std::string::npos) << out;
  ASSERT_EQ(run(args, &out, &err), 0) << err;
  EXPECT_NE(out.find("Wrote 0 of 4 files to out/ (4 left as they exist)"), std::string::npos)
      << out;
}

TEST_F(SessionTest, RenderProgressShowsTheSpeedAndTheTimeLeft) {
  // A single render, and a folder of them: the music done, how fast, and
  // what is left. The disk is slow, so that the renders last long enough
  // for the progress line however fast the machine.
  writeFile(dir / "b.fc", kit::build(song(2, 3, 1)));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{"-o", "long.wav", "-t", "3000", "song.fc"}, {" / 50:00  ", "x  ", " left"}},
      {{"-j", "1", "-t", "1500", "-o", "out/", "song.fc", "b.fc"},
       {" of 2 modules  ", " of music  ", "x  ", " left"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front());
    Terminal term(c.args, dir, 80, false, {{"LD_PRELOAD", FCREPLAY_SLOW_WRITES}});
    for (const std::string &text : c.shown)
      EXPECT_TRUE(term.waitFor(text, 10s)) << text << " in " << term.output;
    term.type("\x03");
    term.finish();
  }
}

TEST_F(SessionTest, SeekKeysAndSeekOptionMoveBySongTime) {
  // Up goes 10 s on: 2.26 s into the second pass (the first lasts 7.74 s).
  Terminal term({"-d", device, "song.fc"}, dir);
  ASSERT_TRUE(term.waitFor("pass 1")) << term.output;
  size_t mark = term.output.size();
  term.type("\033[A");
  EXPECT_TRUE(term.waitFor("0:02 / 0:07  pass 2", 3s, mark)) << term.output.substr(mark);
  mark = term.output.size();
  term.type("\033[B");
  EXPECT_TRUE(term.waitFor("0:00 / 0:07  pass 1", 3s, mark)) << term.output.substr(mark);
  term.type("q");
  EXPECT_EQ(term.finish(), 0);

  // --seek: the sound from there is what the song plays at that point.
  Player library;
  ASSERT_TRUE(library.load((dir / "song.fc").c_str()));
  ASSERT_TRUE(library.seekFrame(3 * 44100));
  std::vector<int16_t> expected(2 * 44100);
  library.render(expected.data(), 44100);
  ASSERT_EQ(run({"-q", "--seek", "0:03", "-t", "1", "-o", "seek.wav", "song.fc"}), 0);
  EXPECT_EQ(readSound(dir / "seek.wav"), expected);
  // Within the song as played: the passes -l asks for, else the song plays
  // on, looping (past the hour, in h:mm:ss as in m:ss), up to a day.
  ASSERT_TRUE(library.seekFrame(uint64_t(1000) * 44100));
  library.render(expected.data(), 44100);
  ASSERT_EQ(run({"-q", "--seek", "1000", "-t", "1", "-o", "far.wav", "song.fc"}), 0);
  EXPECT_EQ(readSound(dir / "far.wav"), expected);
  ASSERT_TRUE(library.seekFrame(uint64_t(5430) * 44100));
  library.render(expected.data(), 44100);
  ASSERT_EQ(run({"-q", "--seek", "1:30:30", "-t", "0:00:01", "-o", "hour.wav", "song.fc"}), 0);
  EXPECT_EQ(readSound(dir / "hour.wav"), expected);
  std::string err;
  EXPECT_EQ(
      run({"-q", "--seek", "99999999", "-t", "1", "-o", "farther.wav", "song.fc"}, nullptr, &err),
      1);
  EXPECT_NE(err.find("beyond the day of song time a seek goes into (1440:00.000)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(dir / "farther.wav"));
  EXPECT_EQ(run({"-q", "-l", "2", "--seek", "20", "-o", "past.wav", "song.fc"}, nullptr, &err), 1);
  EXPECT_NE(err.find("beyond the end of the song as played (0:15.4"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "past.wav"));
  EXPECT_EQ(run({"-q", "--seek", "1:75", "song.fc"}, nullptr, &err), 2) << err;
  EXPECT_EQ(run({"-q", "--seek", "3", "-s", "1", "song.fc"}, nullptr, &err), 2) << err;
}

TEST_F(SessionTest, ModuleFromStandardInputDeviceFromTheEnvironmentAndFileTags) {
  ASSERT_EQ(run({"-q", "-t", "1", "-o", "file.wav", "song.fc"}), 0);
  ASSERT_EQ(
      run({"-q", "-t", "1", "-o", "piped.wav", "-"}, nullptr, nullptr, (dir / "song.fc").string()),
      0);
  EXPECT_EQ(readSound(dir / "piped.wav"), readSound(dir / "file.wav"));
  std::string err;
  EXPECT_EQ(run({"-q", "-t", "1", "-o", "none.wav", "-"}, nullptr, &err), 1);
  EXPECT_NE(err.find("standard input"), std::string::npos) << err;

  // Without -d the environment names the device.
  ASSERT_EQ(run({"-q", "-t", "0.5", "song.fc"}, nullptr, &err, "/dev/null", device), 0) << err;
  EXPECT_GE(readFile(capture).size(), 22050u * 4);

  // The title tag, and the encoders' settings: the same frames either way.
  struct Case {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {{{"--flac-level", "0"}, "fast.flac"},
               {{"--flac-level", "8"}, "small.flac"},
               {{"--ogg-quality", "0"}, "low.ogg"},
               {{"--ogg-quality", "10"}, "high.ogg"}};
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "-t", "5", "-o", c.file, "song.fc"});
    ASSERT_EQ(run(args, nullptr, &err), 0) << err;
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / c.file).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    const char *title = sf_get_string(file, SF_STR_TITLE);
    EXPECT_STREQ(title ? title : "", "song") << c.file;
    sf_close(file);
  }
  EXPECT_EQ(readSound(dir / "fast.flac"), readSound(dir / "small.flac"));
  EXPECT_LT(fs::file_size(dir / "small.flac"), fs::file_size(dir / "fast.flac"));
  EXPECT_LT(fs::file_size(dir / "low.ogg"), fs::file_size(dir / "high.ogg"));
}

} // namespace
