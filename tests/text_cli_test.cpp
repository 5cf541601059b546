// fcreplay --dump and --build as a user runs them: standard output and
// input, output files that are kept unless -f, nothing written on an error.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fcreplay/fcreplay.hpp"
#include "text/moduleText.h"

namespace fs = std::filesystem;

namespace {

// Path of the program under test, taken from a compile definition; `run` wraps it in single quotes
// for the shell.
const std::string binary = FCREPLAY_BINARY;
const fs::path songs = fs::path(FCREPLAY_SOURCE_DIR) / "examples/music";

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::string &bytes) {
  // A temporary binary stream that truncates any existing file, so the bytes land exactly as
  // given.
  std::ofstream(path, std::ios::binary) << bytes;
}

class TextCli : public ::testing::Test {
protected:
  void SetUp() override {
    // Folder named by process id so test processes running at once do not share files;
    // `remove_all` first clears leftovers from an earlier run that had the same id.
    dir = fs::temp_directory_path() / ("fcreplay-text-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the program through the shell with `arguments` (already quoted) in
  // the test folder; returns the exit status, with the output in out/err.
  int run(const std::string &arguments, const std::string &input = "") {
    // The input file is written even when empty, so `<in` always has a file to read; it is also
    // one of the five entries counted later.
    writeFile(dir / "in", input);
    // Changing into the folder makes relative names like `song.txt` resolve there and appear that
    // way in the messages the tests match.
    const std::string command =
        "cd '" + dir.string() + "' && '" + binary + "' " + arguments + " <in >out 2>err";
    const int status = std::system(command.c_str());
    out = readFile(dir / "out");
    err = readFile(dir / "err");
    // A program killed by a signal yields -1, which no test expects, so the check fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir;
  std::string out, err;
};

// A command line, its exit status and a part of its message.
struct Case {
  std::string arguments;
  int status;
  std::string message;
};

TEST_F(TextCli, DumpToStandardOutputAndBuildFromStandardInput) {
  const fs::path module = songs / "tidepool.smod";
  const std::string bytes = readFile(module);
  ASSERT_EQ(run("--dump '" + module.string() + "'"), 0) << err;
  EXPECT_EQ(out, fcreplay::text::dumpModule(
                     {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}));
  EXPECT_EQ(err, "");
  // Kept because the next `run` replaces `out`.
  const std::string dumped = out;
  // `-` as the build input reads the text from standard input.
  ASSERT_EQ(run("--build - -o copy.smod", dumped), 0) << err;
  EXPECT_EQ(readFile(dir / "copy.smod"), bytes);
  // `-o -` writes the built module to standard output, which must equal the original bytes.
  ASSERT_EQ(run("--build - -o -", dumped), 0) << err;
  EXPECT_EQ(out, bytes);
}

TEST_F(TextCli, ExistingFilesAreKeptWithoutForce) {
  const fs::path module = songs / "dawnpatrol.fc";
  writeFile(dir / "song.txt", "keep me");
  // Without -f an existing output makes the command exit 1 and leave the file as it was.
  EXPECT_EQ(run("--dump '" + module.string() + "' -o song.txt"), 1);
  EXPECT_NE(err.find("song.txt exists; use -f to overwrite it"), std::string::npos) << err;
  EXPECT_EQ(readFile(dir / "song.txt"), "keep me");
  ASSERT_EQ(run("--dump -f '" + module.string() + "' -o song.txt"), 0) << err;
  const std::string text = readFile(dir / "song.txt");
  // `rfind(prefix, 0) == 0` tests that the text starts with the format line.
  EXPECT_EQ(text.rfind("# fcreplay module text, format 1\n", 0), 0u);

  writeFile(dir / "song.fc", "keep me too");
  EXPECT_EQ(run("--build song.txt -o song.fc"), 1);
  EXPECT_EQ(readFile(dir / "song.fc"), "keep me too");
  // The long spelling `--force`, placed after `-o`, works like `-f`.
  ASSERT_EQ(run("--build song.txt -o song.fc --force"), 0) << err;
  EXPECT_EQ(readFile(dir / "song.fc"), readFile(module));
  // No temporary files are left behind.
  int files = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir))
    ++files;
  EXPECT_EQ(files, 5); // in, out, err, song.txt, song.fc

  // The input is never the output, not even with -f or through a link.
  fs::create_symlink(dir / "song.txt", dir / "link.txt");
  // The link case shows the check compares the files themselves, not just their names.
  const Case refusals[] = {
      {"--build -f song.txt -o song.txt", 1, "song.txt is the module being rendered"},
      {"--build -f song.txt -o link.txt", 1, "link.txt is the module being rendered"},
      {"--dump -f song.fc -o song.fc", 1, "song.fc is the module being rendered"},
  };
  for (const Case &c : refusals) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(run(c.arguments), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // After every refusal both files still hold what the earlier successful runs wrote.
  EXPECT_EQ(readFile(dir / "song.txt"), text);
  EXPECT_EQ(readFile(dir / "song.fc"), readFile(module));
}

TEST_F(TextCli, ABadTextWritesNothing) {
  // The track line holds 3 values for each of 4 channels, 12 in all, and no speed; it is 39
  // characters long, so the error points at column 40, just past its end.
  const std::string text = "module FC14\ntracks\n  0 +0 +0 | 0 +0 +0 | 0 +0 +0 | 0 +0 +0\n";
  writeFile(dir / "bad.txt", text);
  EXPECT_EQ(run("--build bad.txt -o new.fc"), 1);
  EXPECT_FALSE(fs::exists(dir / "new.fc"));
  EXPECT_EQ(err, "fcreplay: bad.txt:3:40: a track step is a pattern, a transpose and a sound "
                 "transpose for each of the 4 channels, then the speed: 13 values; this line has "
                 "12\n");
  writeFile(dir / "old.fc", "old");
  // Even with -f, a failed build leaves an existing output untouched.
  EXPECT_EQ(run("--build bad.txt -o old.fc -f"), 1);
  EXPECT_EQ(readFile(dir / "old.fc"), "old");
  EXPECT_EQ(run("--build - -o new.fc", "modul FC14\n"), 1);
  EXPECT_NE(err.find("fcreplay: standard input:1:1: the text must begin with 'module FC14'"),
            std::string::npos)
      << err;
}

// One limit for modules everywhere: the player's. The text forms neither read
// nor write a module the player would not load, and a text is refused as it
// is read, not after buffering whatever comes.
TEST_F(TextCli, ModulesOverThePlayersLimitAreRefusedWhileReading) {
  ASSERT_EQ(run("--dump '" + (songs / "dawnpatrol.fc").string() + "'"), 0) << err;
  // Must match the dump's line for an empty sample character for character, spacing included.
  const std::string empty = "sample 1  repeat 0 1            # empty\n";
  const size_t at = out.find(empty);
  ASSERT_NE(at, std::string::npos);
  // One byte more than the player accepts.
  const std::string over = std::to_string(fcreplay::maxModuleBytes + 1);
  // Swaps the empty sample for a single short line asking for that many bytes, so the refusal has
  // to come while reading, not from the size of the text.
  writeFile(dir / "big.txt", out.substr(0, at) + "sample 1  repeat 0 1\n  0000: 00*" + over + "\n" +
                                 out.substr(at + empty.size()));
  // The tag plus `maxModuleBytes` zeros is 4 bytes over the limit.
  writeFile(dir / "big.fc", "FC14" + std::string(fcreplay::maxModuleBytes, '\0'));
  EXPECT_EQ(run("--build big.txt -o built.fc"), 1);
  EXPECT_NE(err.find("the module would be larger than 16 MiB"), std::string::npos) << err;
  EXPECT_EQ(run("--dump big.fc"), 1);
  EXPECT_NE(err.find("big.fc: larger than 16 MiB"), std::string::npos) << err;
  // 1 MiB of NUL bytes on standard input, refused as a non-text.
  EXPECT_EQ(run("--build - -o zero.fc", std::string(1 << 20, '\0')), 1);
  EXPECT_NE(err.find("standard input: not a module text (it holds a NUL byte)"), std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(dir / "built.fc"));
  EXPECT_FALSE(fs::exists(dir / "zero.fc"));
}

TEST_F(TextCli, UsageAndInputErrors) {
  writeFile(dir / "notes.txt", "hello");
  // Usage mistakes exit with 2; problems with an input file exit with 1.
  const Case cases[] = {
      {"--dump", 2, "--dump takes one module file"},
      {"--build song.txt", 2, "--build needs -o MODULE"},
      {"--dump --build x -o y", 2, "--dump and --build cannot be combined"},
      {"--dump notes.txt", 1, "notes.txt: not a Future Composer module"},
      {"--dump missing.fc", 1, "missing.fc: No such file or directory"},
      {"--build missing.txt -o x.fc", 1, "missing.txt: No such file or directory"},
      {"--dump .", 1, ".: is a directory"},
      {"song.fc -o song.txt", 2, "cannot tell the output format of 'song.txt'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(run(c.arguments), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

} // namespace
