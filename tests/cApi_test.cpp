// The C API: the checks written in C (tests/c/cApiChecks.c), and the C calls
// against the C++ player they are built on: the same frames, positions,
// channel states, details, damage and error messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "c/cApiChecks.h"
#include "fcreplay/fcreplay.h"
#include "fcreplay/fcreplay.hpp"

// Test names and messages show a check by its name.
void PrintTo(const capi_check &check, std::ostream *out) { *out << check.name; }

namespace {

// Every song the tests load is read from this folder of the source tree, whose path the build
// passes in as FCREPLAY_SOURCE_DIR.
const std::string musicDir = std::string(FCREPLAY_SOURCE_DIR) + "/examples/music/";

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, because the
// stream iterator then starts at its end; the callers' empty and null checks catch that.
std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration. The braced end iterator is the default one, which marks the end of the stream.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Owns a C player.
struct CPlayer {
  // Stays null when creation from the bytes fails, so each test asserts on it before using it.
  fcreplay_player *p = nullptr;
  // No error out-parameter is passed, so a failure shows only as the null pointer.
  explicit CPlayer(const std::vector<uint8_t> &bytes) {
    p = fcreplay_create_from_memory(bytes.data(), bytes.size(), nullptr);
  }
  // Destroys the player with the C call, so every C player a test makes is released when the test
  // leaves its scope.
  ~CPlayer() { fcreplay_destroy(p); }
  // Copying is deleted so that only one object ever destroys a given player.
  CPlayer(const CPlayer &) = delete;
  CPlayer &operator=(const CPlayer &) = delete;
};

// --- The checks written in C

class CApiChecks : public ::testing::TestWithParam<capi_check> {};

// The check gets the path of the intact SMOD module. A null result means the check passed, and any
// other result is the message it reports.
TEST_P(CApiChecks, Pass) {
  // The path string is a temporary that lives until the end of this full expression, which covers
  // the whole call.
  if (const char *failure = GetParam().run((musicDir + "tidepool.smod").c_str()))
    ADD_FAILURE() << failure;
}

// Copies the checks' static table into a vector so that ValuesIn can take it; count is filled in
// by capi_checks.
std::vector<capi_check> allChecks() {
  size_t count = 0;
  const capi_check *checks = capi_checks(&count);
  return {checks, checks + count};
}

// Each check becomes its own test, named by the check's name, so GoogleTest requires those names
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(C, CApiChecks, ::testing::ValuesIn(allChecks()),
                         [](const ::testing::TestParamInfo<capi_check> &info) {
                           return std::string(info.param.name);
                         });

// 201112L is the value of __STDC_VERSION__ in C11. The 0 returned by a C++ build, or a lower
// value, fails this test.
TEST(CApi, ChecksAreCompiledAsC11) { EXPECT_GE(capi_checks_c_standard(), 201112L); }

// --- The C calls give what the C++ player gives

struct Settings {
  // Shown in the trace of each case.
  const char *name;
  // Passed unchanged to both setMuteMask and fcreplay_set_mute_mask; the valid values run from 0
  // to 15.
  unsigned mute;
  // Stereo from 0 to 100, the range the C call accepts.
  int stereo;
  // Volume from 0 to 400, the range the C call accepts.
  int volume;
  // -1 loops for ever and 0 plays one pass, as the repeat-count error message explains.
  int repeat;
};

// Every value lies inside the ranges the setters accept, so each set call is expected to return
// FCREPLAY_OK. Only the last row ends the song, giving the ended comparison something besides a
// looping song.
const Settings settingsTable[] = {
    {"defaults", 0, 100, 100, -1},
    {"muted, narrowed, louder", 0x6, 30, 250, -1},
    {"mono, quieter", 0x1, 0, 40, -1},
    {"one pass", 0, 100, 100, 0},
};

// Each song is played with each row of settings by a C++ player and a C player built from the same
// bytes. The two must give the same samples block by block, and the same position and channel
// states once a second.
TEST(CApi, RendersWhatThePlayerRenders) {
  for (const char *song : {"tidepool.smod", "dawnpatrol.fc"}) {
    std::vector<uint8_t> bytes = readFile(musicDir + song);
    ASSERT_FALSE(bytes.empty()) << song;
    for (const Settings &s : settingsTable) {
      SCOPED_TRACE(std::string(song) + ", " + s.name);
      fcreplay::Player player;
      ASSERT_TRUE(player.load(bytes.data(), bytes.size()));
      player.setMuteMask(s.mute);
      player.setStereo(s.stereo);
      player.setVolume(s.volume);
      player.setRepeatCount(s.repeat);
      CPlayer c(bytes);
      ASSERT_NE(c.p, nullptr);
      ASSERT_EQ(fcreplay_set_mute_mask(c.p, s.mute), FCREPLAY_OK);
      ASSERT_EQ(fcreplay_set_stereo(c.p, s.stereo), FCREPLAY_OK);
      ASSERT_EQ(fcreplay_set_volume(c.p, s.volume), FCREPLAY_OK);
      ASSERT_EQ(fcreplay_set_repeat_count(c.p, s.repeat), FCREPLAY_OK);

      // Ten seconds in blocks, then (for the one-pass case) up to the end.
      std::vector<int16_t> expected(2 * 4410), got(2 * 4410);
      for (int block = 0; block < 100; ++block) {
        // Frames are stereo pairs of int16_t, so n frames fill 2 * n samples and 4 * n bytes,
        // which is what memcmp compares. 100 blocks of 4410 frames are 441000 frames, ten seconds
        // at 44100 Hz.
        size_t n = player.render(expected.data(), 4410);
        // n can fall below 4410 once a one-pass song ends, and the C call must return the same
        // short count.
        ASSERT_EQ(fcreplay_render(c.p, got.data(), 4410), n) << "block " << block;
        ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), 4 * n)) << "block " << block;
        // Blocks 9, 19 and so on up to 99 end on each whole second. The positions are compared
        // there, after both players have rendered the same frames.
        if (block % 10 == 9) {
          fcreplay::Position p = player.position();
          fcreplay_position cp;
          ASSERT_EQ(fcreplay_get_position(c.p, &cp), FCREPLAY_OK);
          EXPECT_EQ(cp.frames, p.frames);
          EXPECT_EQ(cp.ticks, p.ticks);
          EXPECT_EQ(cp.passes, p.passes);
          EXPECT_EQ(cp.track_step, p.trackStep);
          EXPECT_EQ(cp.row, p.row);
          EXPECT_EQ(cp.speed, p.speed);
          // Every channel up to replayChannels is compared field by field. The C struct gives
          // muted as an int, so the bool is mapped to 1 or 0.
          for (uint32_t j = 0; j < fcreplay::replayChannels; ++j) {
            fcreplay::ChannelState ch = player.channel(j);
            fcreplay_channel_state cch;
            ASSERT_EQ(fcreplay_get_channel(c.p, j, &cch), FCREPLAY_OK);
            EXPECT_EQ(cch.period, ch.period);
            EXPECT_EQ(cch.volume, ch.volume);
            EXPECT_EQ(cch.note, ch.note);
            EXPECT_EQ(cch.muted, ch.muted ? 1 : 0);
            EXPECT_EQ(cch.sound, ch.sound);
            EXPECT_EQ(cch.instrument, ch.instrument);
            EXPECT_EQ(cch.track_step, ch.trackStep);
            EXPECT_EQ(cch.row, ch.row);
          }
        }
      }
      // Compared after all 100 blocks. Only the one-pass row can have ended by then.
      EXPECT_EQ(fcreplay_ended(c.p), player.ended() ? 1 : 0);
    }
  }
}

// Restart, jump, step seek and frame seek are applied alike to both players, and each move must
// give the same status and then the same next 3000 frames. After that the durations for one and
// two passes must agree.
TEST(CApi, MovesAsThePlayerMoves) {
  std::vector<uint8_t> bytes = readFile(musicDir + "dawnpatrol.fc");
  fcreplay::Player player;
  ASSERT_TRUE(player.load(bytes.data(), bytes.size()));
  CPlayer c(bytes);
  ASSERT_NE(c.p, nullptr);
  // Also used below as the step just past the last, which is out of range for restart, as the
  // error table further down expects.
  uint32_t steps = player.trackSteps();
  ASSERT_EQ(fcreplay_track_steps(c.p), steps);
  std::vector<int16_t> expected(2 * 3000), got(2 * 3000);
  // A failing ASSERT inside this lambda returns only from the lambda, so the loop goes on to the
  // next move.
  auto same = [&](const char *what) {
    size_t n = player.render(expected.data(), 3000);
    ASSERT_EQ(fcreplay_render(c.p, got.data(), 3000), n) << what;
    EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), 4 * n)) << what;
  };
  // Steps 1, middle, last and one past the last. At steps the calls may fail, and then the C
  // status must equal the C++ status as an int.
  for (uint32_t step : {1u, steps / 2, steps - 1, steps}) {
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_EQ(fcreplay_restart(c.p, step), int(player.restart(step).status));
    same("restart");
    EXPECT_EQ(fcreplay_jump_to_step(c.p, step), int(player.jumpToStep(step).status));
    same("jump");
    EXPECT_EQ(fcreplay_seek_step(c.p, step), int(player.seekStep(step).status));
    same("seek to step");
  }
  // 44100 * 20 is 882000 frames, twenty seconds at 44100 Hz; 12345 is a frame that does not fall
  // on a second.
  for (uint64_t frame : {uint64_t(0), uint64_t(12345), uint64_t(44100) * 20}) {
    EXPECT_EQ(fcreplay_seek_frame(c.p, frame), int(player.seekFrame(frame).status));
    same("seek to frame");
  }
  for (uint32_t passes : {1u, 2u}) {
    // duration and durationFromStart are compared through their C twins, which also take the limit
    // 3600.
    fcreplay::SongLength a = player.duration(passes);
    fcreplay::SongLength b = player.durationFromStart(passes);
    fcreplay_song_length ca, cb;
    ASSERT_EQ(fcreplay_get_duration(c.p, passes, 3600, &ca), FCREPLAY_OK);
    ASSERT_EQ(fcreplay_get_duration_from_start(c.p, passes, 3600, &cb), FCREPLAY_OK);
    EXPECT_EQ(ca.ends, a.ends ? 1 : 0);
    EXPECT_EQ(ca.ticks, a.ticks);
    EXPECT_EQ(ca.frames, a.frames);
    // seconds is a method on the C++ side and a field on the C side.
    EXPECT_EQ(ca.seconds, a.seconds());
    EXPECT_EQ(cb.ends, b.ends ? 1 : 0);
    EXPECT_EQ(cb.frames, b.frames);
  }
}

// For each song, the whole file, its first half and all but its last 3 bytes are loaded. The
// module details and the damage list from C must match C++ field by field.
TEST(CApi, DetailsAndDamageAreThePlayers) {
  for (const char *song : {"tidepool.smod", "dawnpatrol.fc"}) {
    std::vector<uint8_t> whole = readFile(musicDir + song);
    // The whole file must show no damage and the half file must show some. The file missing 3
    // bytes is only compared between the two APIs.
    for (size_t size : {whole.size(), whole.size() / 2, whole.size() - 3}) {
      SCOPED_TRACE(std::string(song) + ", " + std::to_string(size) + " bytes");
      // Copies the first size bytes, so the players see a file cut at that point.
      std::vector<uint8_t> bytes(whole.begin(), whole.begin() + std::ptrdiff_t(size));
      fcreplay::Player player;
      ASSERT_TRUE(player.load(bytes.data(), bytes.size()));
      CPlayer c(bytes);
      ASSERT_NE(c.p, nullptr);

      fcreplay::ModuleDetails d = player.details();
      fcreplay_details cd;
      ASSERT_EQ(fcreplay_get_details(c.p, &cd), FCREPLAY_OK);
      EXPECT_EQ(cd.variant, int(d.variant));
      EXPECT_EQ(cd.file_size, d.fileSize);
      EXPECT_EQ(cd.track_steps, d.trackSteps);
      EXPECT_EQ(cd.start_step, d.startStep);
      EXPECT_EQ(cd.start_speed, d.startSpeed);
      EXPECT_EQ(cd.patterns, d.patterns);
      EXPECT_EQ(cd.freq_seqs, d.freqSeqs);
      EXPECT_EQ(cd.vol_seqs, d.volSeqs);
      // Ten sample slots are compared, the count the loop assumes for both details structs.
      for (int s = 0; s < 10; ++s) {
        EXPECT_EQ(cd.samples[s].length, d.samples[s].length) << "sample " << s;
        EXPECT_EQ(cd.samples[s].repeat_offset, d.samples[s].repeatOffset) << "sample " << s;
        EXPECT_EQ(cd.samples[s].repeat_length, d.samples[s].repeatLength) << "sample " << s;
        EXPECT_EQ(cd.samples[s].pack, d.samples[s].pack ? 1 : 0) << "sample " << s;
      }
      // Both waveform length arrays are compared as raw bytes, using the size of the C++ array.
      EXPECT_EQ(0, std::memcmp(cd.waveform_lengths, d.waveformLengths, sizeof d.waveformLengths));
      EXPECT_EQ(cd.waveforms_in_use, d.waveformsInUse);

      std::vector<fcreplay::Damage> damage = player.damage();
      ASSERT_EQ(fcreplay_damage_count(c.p), damage.size());
      if (size == whole.size()) {
        EXPECT_TRUE(damage.empty());
      } else if (size == whole.size() / 2) {
        EXPECT_FALSE(damage.empty());
      }
      for (size_t i = 0; i < damage.size(); ++i) {
        fcreplay_damage cdam;
        ASSERT_EQ(fcreplay_get_damage(c.p, i, &cdam), FCREPLAY_OK);
        EXPECT_EQ(cdam.section, int(damage[i].section));
        EXPECT_EQ(cdam.bytes_missing, damage[i].bytesMissing);
        // The C text is a C string and is compared with the C++ message after conversion.
        EXPECT_EQ(std::string(cdam.text), damage[i].text);
      }
    }
  }
}

// A missing file and 100 bytes of text are each loaded by C++ and created through C. Creation must
// give a null player, the same status code and the same message.
TEST(CApi, ErrorsCarryThePlayersMessage) {
  // A path under a folder that should not exist, so opening it fails.
  const std::string missing = "/nonexistent/fcreplay/song.fc";
  const std::vector<uint8_t> text(100, 'x');
  struct Case {
    const char *what;
    fcreplay::Result expected;
    fcreplay_player *made;
    fcreplay_error error;
  };
  // The braces zero-initialize both cases, so the error structs hold zeros until creation writes
  // to them.
  Case cases[2] = {};
  cases[0].what = "missing file";
  cases[0].expected = fcreplay::Player().load(missing.c_str());
  cases[0].made = fcreplay_create_from_file(missing.c_str(), &cases[0].error);
  cases[1].what = "not a module";
  cases[1].expected = fcreplay::Player().load(text.data(), text.size());
  cases[1].made = fcreplay_create_from_memory(text.data(), text.size(), &cases[1].error);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.made, nullptr);
    ASSERT_FALSE(c.expected);
    EXPECT_EQ(c.error.code, int(c.expected.status));
    EXPECT_EQ(std::string(c.error.message), c.expected.message);
    // Each failing code must have a text of its own rather than the fallback "unknown status".
    EXPECT_STRNE(fcreplay_status_text(c.error.code), "unknown status");
  }
}

// The thread rule through the C calls: the live calls (position, channel
// state, settings) from a second thread while one thread renders, and two
// players rendering in two threads at once, each exactly as alone.
TEST(CApiThreads, LiveCallsWhileAnotherThreadRenders) {
  // One C player is shared: a second thread renders 200 blocks of 1024 frames while this thread
  // keeps reading and changing the live state.
  std::vector<uint8_t> bytes = readFile(musicDir + "dawnpatrol.fc");
  CPlayer c(bytes);
  ASSERT_NE(c.p, nullptr);
  // Set only by the renderer when it finishes, and read by the loop below.
  std::atomic<bool> done{false};
  std::thread renderer([&] {
    std::vector<int16_t> pcm(2 * 1024);
    for (int i = 0; i < 200; ++i)
      fcreplay_render(c.p, pcm.data(), 1024);
    done = true;
  });
  uint64_t lastFrames = 0;
  int calls = 0;
  bool backwards = false;
  // The `calls == 0` condition makes the loop run at least once, even when the renderer finishes
  // before this thread gets here.
  while (!done || calls == 0) {
    fcreplay_position p;
    fcreplay_channel_state ch;
    fcreplay_get_position(c.p, &p);
    fcreplay_get_channel(c.p, uint32_t(calls) % 4, &ch);
    // A snapshot fails if its frame count is below the one before, or if a channel volume is above
    // 64.
    backwards |= p.frames < lastFrames || ch.volume > 64;
    lastFrames = p.frames;
    // The mask runs through 0 to 15, stereo through 0 to 100 and volume through 0 to 400, so each
    // call stays inside the range its setter accepts.
    fcreplay_set_mute_mask(c.p, unsigned(calls) & 0xF);
    fcreplay_set_stereo(c.p, calls % 101);
    fcreplay_set_volume(c.p, calls % 401);
    ++calls;
  }
  // After the join, all 200 blocks have been rendered, so the final frame count must be 200 *
  // 1024, which is 204800. Changing settings never changes that count.
  renderer.join();
  EXPECT_FALSE(backwards) << "a snapshot went backwards or showed a volume above 64";
  fcreplay_position p;
  ASSERT_EQ(fcreplay_get_position(c.p, &p), FCREPLAY_OK);
  EXPECT_EQ(p.frames, 200u * 1024u);
}

// Each song is rendered alone, then both at once on two threads with players of their own. Each
// song must come out the same both ways.
TEST(CApiThreads, TwoPlayersInTwoThreadsRenderAsAlone) {
  const char *songs[2] = {"tidepool.smod", "dawnpatrol.fc"};
  // 220500 frames, five seconds at 44100 Hz, which is exactly 50 blocks of 4410.
  const size_t frames = 44100 * 5;
  std::vector<int16_t> alone[2], together[2];
  auto renderSong = [&](int i, std::vector<int16_t> &out) {
    std::vector<uint8_t> bytes = readFile(musicDir + songs[i]);
    CPlayer c(bytes);
    // If creation fails, out stays empty, and the size assertion below reports it.
    if (!c.p)
      return;
    // The two songs get different stereo settings, so the two players do not hold the same
    // settings.
    fcreplay_set_stereo(c.p, i == 0 ? 100 : 40);
    out.resize(2 * frames);
    // out.data() + 2 * done is where frame done begins, since each frame holds two samples.
    for (size_t done = 0; done < frames; done += 4410)
      fcreplay_render(c.p, out.data() + 2 * done, 4410);
  };
  renderSong(0, alone[0]);
  renderSong(1, alone[1]);
  std::thread a([&] { renderSong(0, together[0]); });
  std::thread b([&] { renderSong(1, together[1]); });
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(alone[i].size(), 2 * frames) << songs[i];
    // Compares every sample of the two runs.
    EXPECT_TRUE(alone[i] == together[i]) << songs[i];
  }
}

TEST(CApi, VersionMacrosMatchTheLibrary) {
  // The header macro, the C++ function and the C function must all give the same number.
  EXPECT_EQ(uint32_t(FCREPLAY_VERSION_NUMBER), fcreplay::versionNumber());
  EXPECT_EQ(uint32_t(FCREPLAY_VERSION_NUMBER), fcreplay_version());
  EXPECT_STREQ(fcreplay_version_string(), fcreplay::versionString());
  // The version string must be the major, minor and patch macros joined by dots.
  EXPECT_EQ(std::to_string(FCREPLAY_VERSION_MAJOR) + "." + std::to_string(FCREPLAY_VERSION_MINOR) +
                "." + std::to_string(FCREPLAY_VERSION_PATCH),
            fcreplay_version_string());
}

// What the C++ API tells and C once lacked: the channels' sequences, the
// file's bytes and the message of a failed seek or restart.
TEST(CApi, TellsWhatTheCppApiTells) {
  // Both players render three seconds of the same song, then the extended channel info, the file
  // bytes and the last-error message are read through C.
  const std::vector<uint8_t> song = readFile(musicDir + "dawnpatrol.fc");
  CPlayer c(song);
  fcreplay::Player cpp;
  ASSERT_TRUE(cpp.load(song.data(), song.size()));
  ASSERT_NE(c.p, nullptr);
  // One buffer serves both renders; only the players' states are compared afterwards, not the
  // samples.
  std::vector<int16_t> pcm(2 * 3 * 44100);
  ASSERT_EQ(fcreplay_render(c.p, pcm.data(), 3 * 44100), 3u * 44100);
  ASSERT_EQ(cpp.render(pcm.data(), 3 * 44100), 3u * 44100);
  bool sequences = false;
  for (uint32_t j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    fcreplay_channel_info info;
    // Fills the struct with 0xAB so that any field the call does not write differs from the C++
    // value; reserved must come back 0.
    std::memset(&info, 0xAB, sizeof info);
    // The caller states the size of its struct; the call checks it against the library's own size.
    info.size = sizeof info;
    ASSERT_EQ(fcreplay_get_channel_info(c.p, j, &info), FCREPLAY_OK);
    const fcreplay::ChannelState s = cpp.channel(j);
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.period, s.period);
    EXPECT_EQ(info.volume, s.volume);
    EXPECT_EQ(info.note, s.note);
    EXPECT_EQ(info.sound, s.sound);
    EXPECT_EQ(info.instrument, s.instrument);
    EXPECT_EQ(info.track_step, s.trackStep);
    EXPECT_EQ(info.row, s.row);
    EXPECT_EQ(info.freq_seq, s.freqSeq);
    EXPECT_EQ(info.freq_seq_pos, s.freqSeqPos);
    EXPECT_EQ(info.vol_seq, s.volSeq);
    EXPECT_EQ(info.vol_seq_pos, s.volSeqPos);
    EXPECT_EQ(info.reserved, 0);
    // A freq_seq of 0 or more means the channel is running a frequency sequence, and at least one
    // channel must be doing so after three seconds.
    sequences = sequences || info.freq_seq >= 0;
  }
  EXPECT_TRUE(sequences) << "three seconds in, some channel runs a sequence of the module";
  fcreplay_channel_info small;
  // Four bytes under the library's size is rejected as an invalid argument.
  small.size = sizeof small - 4;
  EXPECT_EQ(fcreplay_get_channel_info(c.p, 0, &small), FCREPLAY_ERROR_INVALID_ARGUMENT);
  small.size = sizeof small;
  EXPECT_EQ(fcreplay_get_channel_info(c.p, 4, &small), FCREPLAY_ERROR_OUT_OF_RANGE);

  // Starts at 1 so that the checks below show the call writing size.
  size_t size = 1;
  const uint8_t *bytes = fcreplay_get_file_bytes(c.p, &size);
  ASSERT_EQ(size, song.size());
  EXPECT_TRUE(std::equal(bytes, bytes + size, song.begin()));
  // A null player gives a null pointer and sets size to 0.
  EXPECT_EQ(fcreplay_get_file_bytes(nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);

  EXPECT_STREQ(fcreplay_last_error(c.p), "channel 4 is outside 0 to 3")
      << "the last call that returned a status, fcreplay_get_channel_info, failed";
  // A null player gives an empty message rather than null.
  EXPECT_STREQ(fcreplay_last_error(nullptr), "");
  EXPECT_EQ(fcreplay_seek_step(c.p, 100000), FCREPLAY_ERROR_OUT_OF_RANGE);
  // The C message for a failed seek must be the same text as the C++ result's message.
  EXPECT_EQ(fcreplay_last_error(c.p), cpp.seekStep(100000).message);
  EXPECT_EQ(fcreplay_seek_frame(c.p, UINT64_MAX), FCREPLAY_ERROR_OUT_OF_RANGE);
  EXPECT_EQ(fcreplay_last_error(c.p), cpp.seekFrame(UINT64_MAX).message);
  // 44100 is a frame one second in, which this song reaches, so the seek succeeds and clears the
  // message.
  EXPECT_EQ(fcreplay_seek_frame(c.p, 44100), FCREPLAY_OK);
  EXPECT_STREQ(fcreplay_last_error(c.p), "") << "a success clears the message";
}

// --- Every failure explains itself

// A call of the C API that fails on a player, the status and message it must
// give, and a call of the same function that succeeds (and clears it).
struct FailingCall {
  // Compared with the names read from the header to find status functions that have no row.
  const char *function; // as the header declares it
  // Called once on the loaded player and once on a null player, which must give
  // FCREPLAY_ERROR_INVALID_ARGUMENT.
  std::function<int(fcreplay_player *)> fail;
  // The status the failing call must return on the loaded player.
  int status;
  // The exact text fcreplay_last_error must give after the failing call.
  std::string message;
  // Must return FCREPLAY_OK and clear the message. It is not always the same function: the
  // get_damage rows use set_stereo.
  std::function<int(fcreplay_player *)> succeed;
};

// The functions declared `int fcreplay_...(` in the C header.
std::set<std::string> statusFunctionsOfTheHeader() {
  // Reads the library's C header from the source tree.
  std::ifstream in(std::string(FCREPLAY_SOURCE_DIR) + "/include/fcreplay/fcreplay.h");
  std::set<std::string> found;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("int fcreplay_", 0) == 0)
      found.insert(line.substr(4, line.find('(') - 4));
  return found;
}

// Each table row is run on the same loaded player: fail, check the status and message, succeed,
// check that the message is cleared, then fail on a null player. Afterwards every status function
// of the header must have a row or be listed as a setting.
TEST(CApiErrors, EveryFailingCallSaysWhyAndASuccessClearsIt) {
  const std::vector<uint8_t> song = readFile(musicDir + "dawnpatrol.fc");
  CPlayer c(song);
  ASSERT_NE(c.p, nullptr);
  fcreplay::Player cpp; // the C++ calls the C ones stand on give the same text
  ASSERT_TRUE(cpp.load(song.data(), song.size()));
  // steps, steps + 5 and 100000 serve as steps past the song's end.
  const uint32_t steps = fcreplay_track_steps(c.p);
  // The index sounds is one past the last sound, so the range message reads "0 to sounds - 1".
  const size_t sounds = fcreplay_sound_count(c.p);
  ASSERT_GT(sounds, 0u);
  // With no damage, fcreplay_get_damage can never succeed here, so those rows succeed with
  // set_stereo instead.
  ASSERT_EQ(fcreplay_damage_count(c.p), 0u);

  fcreplay_position position;
  fcreplay_channel_state state;
  fcreplay_channel_info info;
  fcreplay_song_length length;
  fcreplay_song_loop loop;
  fcreplay_details details;
  fcreplay_damage damage;
  fcreplay_sound_data sound;
  // Zeroes the one shared info struct, sets its size field, and returns it, so each call starts
  // from the same contents.
  auto infoOfSize = [&](uint32_t size) {
    std::memset(&info, 0, sizeof info);
    info.size = size;
    return &info;
  };
  const uint32_t infoSize = sizeof(fcreplay_channel_info);
  // Built from the library's own struct size, so the expected text follows that size.
  const std::string infoTooSmall = "info->size " + std::to_string(infoSize - 4) + " is below " +
                                   std::to_string(infoSize) +
                                   ", this library's sizeof(fcreplay_channel_info)";
  const int invalid = FCREPLAY_ERROR_INVALID_ARGUMENT;
  const int outOfRange = FCREPLAY_ERROR_OUT_OF_RANGE;
  // The rows run in order on one player, and later rows see the settings the earlier rows'
  // successes left behind.
  const std::vector<FailingCall> calls = {
      {"fcreplay_set_repeat_count", [](auto p) { return fcreplay_set_repeat_count(p, -2); },
       invalid, "repeat count -2 is below -1 (-1 loops for ever, n from 0 up plays n + 1 passes)",
       [](auto p) { return fcreplay_set_repeat_count(p, -1); }},
      {"fcreplay_get_position", [](auto p) { return fcreplay_get_position(p, nullptr); }, invalid,
       "position is null", [&](auto p) { return fcreplay_get_position(p, &position); }},
      {"fcreplay_get_channel", [&](auto p) { return fcreplay_get_channel(p, 4, &state); },
       outOfRange, "channel 4 is outside 0 to 3",
       [&](auto p) { return fcreplay_get_channel(p, 3, &state); }},
      {"fcreplay_get_channel", [](auto p) { return fcreplay_get_channel(p, 0, nullptr); }, invalid,
       "state is null", [&](auto p) { return fcreplay_get_channel(p, 0, &state); }},
      {"fcreplay_get_channel_info",
       [&](auto p) { return fcreplay_get_channel_info(p, 0, infoOfSize(infoSize - 4)); }, invalid,
       infoTooSmall, [&](auto p) { return fcreplay_get_channel_info(p, 0, infoOfSize(infoSize)); }},
      {"fcreplay_get_channel_info",
       [&](auto p) { return fcreplay_get_channel_info(p, 7, infoOfSize(infoSize)); }, outOfRange,
       "channel 7 is outside 0 to 3",
       [&](auto p) { return fcreplay_get_channel_info(p, 1, infoOfSize(infoSize + 8)); }},
      {"fcreplay_get_channel_info", [](auto p) { return fcreplay_get_channel_info(p, 0, nullptr); },
       invalid, "info is null",
       [&](auto p) { return fcreplay_get_channel_info(p, 0, infoOfSize(infoSize)); }},
      {"fcreplay_restart", [&](auto p) { return fcreplay_restart(p, steps); }, outOfRange,
       cpp.restart(steps).message, [](auto p) { return fcreplay_restart(p, 0); }},
      {"fcreplay_jump_to_step", [&](auto p) { return fcreplay_jump_to_step(p, steps + 5); },
       outOfRange, cpp.jumpToStep(steps + 5).message,
       [](auto p) { return fcreplay_jump_to_step(p, 1); }},
      {"fcreplay_seek_step", [&](auto p) { return fcreplay_seek_step(p, 100000); }, outOfRange,
       cpp.seekStep(100000).message, [](auto p) { return fcreplay_seek_step(p, 1); }},
      {"fcreplay_seek_frame", [](auto p) { return fcreplay_seek_frame(p, UINT64_MAX); }, outOfRange,
       cpp.seekFrame(UINT64_MAX).message, [](auto p) { return fcreplay_seek_frame(p, 44100); }},
      {"fcreplay_seek_begin", [](auto p) { return fcreplay_seek_begin(p, UINT64_MAX); }, outOfRange,
       cpp.seekBegin(UINT64_MAX).message, [](auto p) { return fcreplay_seek_begin(p, 44100); }},
      {"fcreplay_get_duration", [](auto p) { return fcreplay_get_duration(p, 1, 60, nullptr); },
       invalid, "length is null", [&](auto p) { return fcreplay_get_duration(p, 1, 60, &length); }},
      {"fcreplay_get_duration_from_start",
       [](auto p) { return fcreplay_get_duration_from_start(p, 1, 60, nullptr); }, invalid,
       "length is null",
       [&](auto p) { return fcreplay_get_duration_from_start(p, 1, 60, &length); }},
      {"fcreplay_get_loop", [&](auto p) { return fcreplay_get_loop(p, 2, 4, 60, &loop); }, invalid,
       "from_start 2 is neither 0 (from step 0) nor 1 (from the last start)",
       [&](auto p) { return fcreplay_get_loop(p, 1, 4, 60, &loop); }},
      {"fcreplay_get_loop", [](auto p) { return fcreplay_get_loop(p, 0, 4, 60, nullptr); }, invalid,
       "loop is null", [&](auto p) { return fcreplay_get_loop(p, 0, 4, 60, &loop); }},
      {"fcreplay_get_details", [](auto p) { return fcreplay_get_details(p, nullptr); }, invalid,
       "details is null", [&](auto p) { return fcreplay_get_details(p, &details); }},
      {"fcreplay_get_damage", [&](auto p) { return fcreplay_get_damage(p, 0, &damage); },
       outOfRange, "damage index 0 is outside the list, which is empty",
       [](auto p) { return fcreplay_set_stereo(p, 100); }},
      {"fcreplay_get_damage", [](auto p) { return fcreplay_get_damage(p, 0, nullptr); }, invalid,
       "damage is null", [](auto p) { return fcreplay_set_stereo(p, 100); }},
      {"fcreplay_get_sound", [&](auto p) { return fcreplay_get_sound(p, sounds, &sound); },
       outOfRange,
       "sound index " + std::to_string(sounds) + " is outside 0 to " + std::to_string(sounds - 1),
       [&](auto p) { return fcreplay_get_sound(p, sounds - 1, &sound); }},
      {"fcreplay_get_sound", [](auto p) { return fcreplay_get_sound(p, 0, nullptr); }, invalid,
       "sound is null", [&](auto p) { return fcreplay_get_sound(p, 0, &sound); }},
      {"fcreplay_set_sample_rate", [](auto p) { return fcreplay_set_sample_rate(p, 7999); },
       invalid, cpp.setSampleRate(7999).message,
       [](auto p) { return fcreplay_set_sample_rate(p, 44100); }},
      {"fcreplay_set_sample_rate", [](auto p) { return fcreplay_set_sample_rate(p, 192001); },
       invalid, "output rate 192001 Hz is outside 8000 to 192000 Hz",
       [](auto p) { return fcreplay_set_sample_rate(p, 192000); }},
      {"fcreplay_set_mute_mask", [](auto p) { return fcreplay_set_mute_mask(p, 0x10); }, invalid,
       "mute mask 16 is outside 0 to 15", [](auto p) { return fcreplay_set_mute_mask(p, 0); }},
      {"fcreplay_solo", [](auto p) { return fcreplay_solo(p, 4); }, outOfRange,
       "channel 4 is outside 0 to 3", [](auto p) { return fcreplay_solo(p, 3); }},
      {"fcreplay_set_stereo", [](auto p) { return fcreplay_set_stereo(p, 150); }, invalid,
       "stereo 150 is outside 0 to 100", [](auto p) { return fcreplay_set_stereo(p, 100); }},
      {"fcreplay_set_stereo", [](auto p) { return fcreplay_set_stereo(p, -1); }, invalid,
       "stereo -1 is outside 0 to 100", [](auto p) { return fcreplay_set_stereo(p, 0); }},
      {"fcreplay_set_volume", [](auto p) { return fcreplay_set_volume(p, 401); }, invalid,
       "volume 401 is outside 0 to 400", [](auto p) { return fcreplay_set_volume(p, 400); }},
      {"fcreplay_set_render_model", [](auto p) { return fcreplay_set_render_model(p, 3); }, invalid,
       "render model 3 is outside 0 (exact) to 2 (a1200)",
       [](auto p) { return fcreplay_set_render_model(p, FCREPLAY_MODEL_A1200); }},
      {"fcreplay_set_render_model", [](auto p) { return fcreplay_set_render_model(p, -1); },
       invalid, "render model -1 is outside 0 (exact) to 2 (a1200)",
       [](auto p) { return fcreplay_set_render_model(p, FCREPLAY_MODEL_EXACT); }},
      {"fcreplay_set_led_filter", [](auto p) { return fcreplay_set_led_filter(p, 2); }, invalid,
       "LED filter 2 is neither 0 (off) nor 1 (on)",
       [](auto p) { return fcreplay_set_led_filter(p, 0); }},
  };

  // Collects the function names the table covers, for the header comparison below.
  std::set<std::string> walked;
  for (const FailingCall &call : calls) {
    SCOPED_TRACE(call.function + (": " + call.message));
    walked.insert(call.function);
    EXPECT_FALSE(call.message.empty());
    // The message is read right after the failing call, before any other status call can replace
    // it.
    EXPECT_EQ(call.fail(c.p), call.status);
    EXPECT_EQ(fcreplay_last_error(c.p), call.message);
    EXPECT_EQ(call.succeed(c.p), FCREPLAY_OK);
    EXPECT_STREQ(fcreplay_last_error(c.p), "");
    // The null-player status is checked last, after the loaded player's message has been read.
    EXPECT_EQ(call.fail(nullptr), FCREPLAY_ERROR_INVALID_ARGUMENT) << "a null player";
  }

  // Every call of the header that returns a status has its failures in the
  // table, except those that return a setting and those that on a loaded
  // player can fail only for want of memory (their null player is below).
  const std::set<std::string> settings = {"fcreplay_get_repeat_count",
                                          "fcreplay_ended",
                                          "fcreplay_get_stereo",
                                          "fcreplay_get_volume",
                                          "fcreplay_get_render_model",
                                          "fcreplay_get_led_filter",
                                          "fcreplay_set_checkpoint_budget",
                                          "fcreplay_reserve_checkpoints",
                                          "fcreplay_reserve_stems",
                                          "fcreplay_seek_continue"};
  // The setting functions only have their null-player failure checked here, since the table holds
  // none of them.
  EXPECT_EQ(fcreplay_set_checkpoint_budget(nullptr, 0), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_reserve_checkpoints(nullptr), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_reserve_stems(nullptr), FCREPLAY_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(fcreplay_seek_continue(nullptr, 44100), FCREPLAY_ERROR_INVALID_ARGUMENT);
  // Any function the header declares as returning int that is neither walked nor listed as a
  // setting fails the test.
  for (const std::string &function : statusFunctionsOfTheHeader()) {
    if (!settings.count(function)) {
      EXPECT_TRUE(walked.count(function)) << function << " has no failing call in the table";
    }
  }

  // Calls that return counts, settings or pointers leave the message.
  ASSERT_EQ(fcreplay_set_stereo(c.p, 101), FCREPLAY_ERROR_INVALID_ARGUMENT);
  std::vector<int16_t> pcm(2 * 256);
  EXPECT_EQ(fcreplay_render(c.p, pcm.data(), 256), 256u);
  // A null output buffer gives 0 frames.
  EXPECT_EQ(fcreplay_render(c.p, nullptr, 256), 0u);
  // 0 is what the last successful stereo call in the table set (the success of the "stereo -1"
  // row). The failed 101 did not change it.
  EXPECT_EQ(fcreplay_get_stereo(c.p), 0);
  size_t size = 0;
  EXPECT_NE(fcreplay_get_file_bytes(c.p, &size), nullptr);
  EXPECT_STREQ(fcreplay_last_error(c.p), "stereo 101 is outside 0 to 100");
}

// A song cut short has damage, so the out-of-range message names the real range of indices and not
// the empty list.
TEST(CApiErrors, DamageAndSoundsNameTheirRange) {
  std::vector<uint8_t> song = readFile(musicDir + "dawnpatrol.fc");
  // Cutting 100 bytes from the end must leave at least one damage entry, as the next assertion
  // requires.
  song.resize(song.size() - 100); // the last sample's bytes cut off
  CPlayer c(song);
  ASSERT_NE(c.p, nullptr);
  const size_t count = fcreplay_damage_count(c.p);
  ASSERT_GT(count, 0u);
  fcreplay_damage damage;
  // count + 2 is past the last index, count - 1, and the message gives that range. For example,
  // with 3 entries, index 5 gives "outside 0 to 2".
  EXPECT_EQ(fcreplay_get_damage(c.p, count + 2, &damage), FCREPLAY_ERROR_OUT_OF_RANGE);
  EXPECT_EQ(fcreplay_last_error(c.p), "damage index " + std::to_string(count + 2) +
                                          " is outside 0 to " + std::to_string(count - 1));
  // The last valid index succeeds and clears the message.
  EXPECT_EQ(fcreplay_get_damage(c.p, count - 1, &damage), FCREPLAY_OK);
  EXPECT_STREQ(fcreplay_last_error(c.p), "");
}

} // namespace
