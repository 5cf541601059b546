// The read/write path of the ALSA back end, which sound servers' devices get,
// on a stand-in server (alsa/fakeServer.h): an I/O plug-in that offers mmap
// and read/write access and takes data from its buffer only when the test
// lets it play, so that a test can fill it up and see what the back end does
// when it is full.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "alsa/fakeServer.h"
#include "output/alsaBackend.h"
#include "output/output.h"

namespace fcreplay {
namespace {

class OutputAlsaReadWrite : public ::testing::Test {
protected:
  void SetUp() override {
    fake::fakeServerConfig(config.string());
    fake::serverReset();
    ASSERT_EQ(alsa.createDevice(), 0) << alsa.lastError();
    ASSERT_EQ(alsa.setCooperativeLevel(), 0) << alsa.lastError();
    ASSERT_EQ(alsa.createPrimary(), 0);
    ASSERT_EQ(alsa.createRing(streamFormat, ringBytes), 0) << alsa.lastError();
  }
  void TearDown() override {
    alsa.releaseRing();
    alsa.releasePrimary();
    alsa.releaseDevice();
    std::filesystem::remove(config);
  }

  uint32_t position() {
    uint32_t at = ringBytes;
    EXPECT_EQ(alsa.readPlayPosition(at), 0) << alsa.lastError();
    return at;
  }
  // Locks `bytes` at `offset`, fills the regions with frame numbers counting
  // on from the last ones written, and unlocks them.
  void write(uint32_t offset, uint32_t bytes) {
    void *region1 = nullptr, *region2 = nullptr;
    uint32_t size1 = 0, size2 = 0;
    ASSERT_EQ(alsa.lock(offset, bytes, region1, size1, region2, size2), 0) << alsa.lastError();
    ASSERT_EQ(size1 + size2, bytes);
    fillRegion(region1, size1);
    fillRegion(region2, size2);
    EXPECT_EQ(alsa.unlock(region1, size1, region2, size2), 0) << alsa.lastError();
  }
  void fillRegion(void *region, uint32_t size) {
    auto *out = static_cast<uint8_t *>(region);
    for (uint32_t i = 0; i < size; i += 4) {
      std::memcpy(out + i, &nextFrame, 4);
      written.insert(written.end(), out + i, out + i + 4);
      ++nextFrame;
    }
  }
  // The server plays `frames` frames, in steps that its position can follow.
  void play(uint32_t frames) {
    while (frames > 0) {
      const uint32_t step = std::min<uint32_t>(frames, 2048);
      fake::serverPlay(step);
      position();
      frames -= step;
    }
  }

  const std::filesystem::path config =
      std::filesystem::temp_directory_path() /
      ("fcreplay_fake_server_" + std::to_string(getpid()) + ".conf");
  alsaBackend alsa{"fcreplay_server", config.string()};
  uint32_t nextFrame = 0;
  std::vector<uint8_t> written; // every frame handed to the back end, in order
};

TEST_F(OutputAlsaReadWrite, ASoundServersDeviceIsWrittenEvenWhenItOffersMmap) {
  EXPECT_TRUE(alsa.readWrite());
  // Two rings: a server takes data in blocks of its own.
  EXPECT_EQ(fake::serverNow().bufferFrames, 2 * ringBytes / 4);
}

TEST_F(OutputAlsaReadWrite, AFullDeviceAsksForOneFrameAndKeepsWhatItCannotTakeInOrder) {
  // The start comes with the first data, not before: no opening frame is
  // played before it is there.
  ASSERT_EQ(alsa.playLooping(), 0) << alsa.lastError();
  EXPECT_FALSE(fake::serverNow().running);
  EXPECT_EQ(position(), 0u) << "an empty device asks for the whole ring";
  write(0, ringBytes);
  EXPECT_TRUE(fake::serverNow().running);
  EXPECT_EQ(fake::serverNow().framesAtStart, ringBytes / 4);

  EXPECT_EQ(position(), 0u) << "room for one more ring";
  write(0, ringBytes);

  // Full: the play position is one frame ahead, never the write offset
  // (which would ask for the whole ring). The frame waits in the ring.
  EXPECT_EQ(position(), 4u);
  write(0, 4);
  EXPECT_EQ(position(), 8u) << "one frame waits, and the device is still full";
  write(4, 4);
  EXPECT_EQ(fake::serverNow().written, 2 * ringBytes / 4);

  // A span that would reach round onto the waiting frames is refused.
  void *region1 = nullptr, *region2 = nullptr;
  uint32_t size1 = 0, size2 = 0;
  EXPECT_NE(alsa.lock(8, ringBytes, region1, size1, region2, size2), 0);
  EXPECT_NE(alsa.lastError().find("not yet taken by the device"), std::string::npos)
      << alsa.lastError();

  // The server plays 1000 frames: the device asks for them less the two that
  // wait, and these go out first at the next unlock.
  play(1000);
  EXPECT_EQ(position(), 8u + 998 * 4);
  write(8, 998 * 4);
  EXPECT_EQ(fake::serverNow().written, 2 * ringBytes / 4 + 1000);
  EXPECT_EQ(position(), 4000u + 4) << "full again";

  play(2 * ringBytes / 4 + 1000);
  EXPECT_EQ(fake::serverNow().played, written);
}

TEST_F(OutputAlsaReadWrite, RestoreDropsTheWaitingFramesAndGoesOnAtTheWriteOffset) {
  ASSERT_EQ(alsa.playLooping(), 0) << alsa.lastError();
  write(0, ringBytes);
  write(0, ringBytes);
  write(0, 400); // waits: the device is full
  play(3000);
  const std::vector<uint8_t> playedBefore = fake::serverNow().played;
  ASSERT_EQ(playedBefore.size(), 3000u * 4);

  // The device drops what it holds, the ring what waits; the next lock may
  // take any span from the stream's write offset, 400, even the whole ring,
  // and the device starts again with it.
  ASSERT_EQ(alsa.restore(), 0) << alsa.lastError();
  ASSERT_EQ(alsa.playLooping(), 0) << alsa.lastError();
  EXPECT_FALSE(fake::serverNow().running);
  const size_t before = written.size();
  write(400, ringBytes);
  EXPECT_TRUE(fake::serverNow().running);
  EXPECT_EQ(fake::serverNow().framesAtStart, ringBytes / 4);
  EXPECT_EQ(position(), 400u);

  play(ringBytes / 4);
  std::vector<uint8_t> expected = playedBefore;
  expected.insert(expected.end(), written.begin() + ptrdiff_t(before), written.end());
  EXPECT_EQ(fake::serverNow().played, expected);
}

TEST_F(OutputAlsaReadWrite, AServerThatGoesAwayIsReportedWithTheReasonTheRestoreFailed) {
  ASSERT_EQ(alsa.playLooping(), 0) << alsa.lastError();
  write(0, ringBytes);
  fake::serverBreak();
  uint32_t at = 0;
  EXPECT_NE(alsa.readPlayPosition(at), 0);
  EXPECT_EQ(alsa.lastError(), "ALSA device \"fcreplay_server\": snd_pcm_avail_update failed (play "
                              "position): " +
                                  std::string(snd_strerror(-EPIPE)));

  // The stream's answer, restore and play, fails; so does every lock after
  // it, with the restore's reason rather than the state it left.
  EXPECT_NE(alsa.restore(), 0);
  const std::string reason = "ALSA device \"fcreplay_server\": snd_pcm_prepare failed (restore): " +
                             std::string(snd_strerror(-EIO));
  EXPECT_EQ(alsa.lastError(), reason);
  EXPECT_NE(alsa.playLooping(), 0);
  void *region1 = nullptr, *region2 = nullptr;
  uint32_t size1 = 0, size2 = 0;
  EXPECT_NE(alsa.lock(0, ringBytes, region1, size1, region2, size2), 0);
  EXPECT_EQ(alsa.lastError(), reason);
  fake::serverReset();
}

} // namespace
} // namespace fcreplay
