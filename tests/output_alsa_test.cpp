// The ALSA back end end to end, without a sound card: the tests open the
// device "fcreplay_capture" from tests/alsa/asound.conf, a file PCM over the
// null PCM, and compare what reached the file with what was written into the
// ring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output/alsaBackend.h"
#include "output/output.h"

namespace fcreplay {
namespace {

const std::string alsaConfig = std::string(FCREPLAY_SOURCE_DIR) + "/tests/alsa/asound.conf";

class captureFile {
public:
  explicit captureFile(const char *tag)
      : path(std::filesystem::temp_directory_path() /
             ("fcreplay_output_" + std::string(tag) + "_" + std::to_string(getpid()) + ".raw")) {
    std::filesystem::remove(path);
  }
  ~captureFile() { std::filesystem::remove(path); }
  std::string device() const { return "fcreplay_capture:FILE=\"" + path.string() + "\""; }
  std::vector<uint8_t> bytes() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path path;
};

// Counter pattern: sample n of the output is n as 16 bits. The bytes written
// are also kept, in order; only the output thread touches either while the
// stream is open.
uint16_t counter = 0;
std::vector<uint8_t> produced;

void counterFill(void *destination, uint32_t byteCount) {
  auto *out = static_cast<uint8_t *>(destination);
  for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
    const uint16_t value = counter++;
    std::memcpy(out + i, &value, 2);
  }
  produced.insert(produced.end(), out, out + byteCount);
}

TEST(OutputAlsa, StreamDeliversEveryRenderedByteInOrder) {
  // The file device offers mmap access, which the back end takes; the
  // read/write path, taken on sound servers' devices, is forced here.
  const struct {
    const char *name;
    alsaBackend::access access;
    bool readWrite;
  } cases[] = {{"mmap", alsaBackend::access::automatic, false},
               {"read/write", alsaBackend::access::readWrite, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    captureFile capture("counter");
    alsaBackend alsa(capture.device(), alsaConfig);
    alsa.setAccess(c.access);
    audioStream stream(&alsa);
    counter = 0;
    produced.clear();

    ASSERT_TRUE(stream.open(counterFill)) << stream.lastError();
    EXPECT_EQ(alsa.readWrite(), c.readWrite);
    // Until the first fill and one more have reached the file, however
    // slowly the machine runs the output thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (capture.bytes().size() < 2 * ringBytes && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stream.close();
    EXPECT_TRUE(stream.lastError().empty()) << stream.lastError();

    // The null device plays everything at once, so every step refills the
    // whole ring: at least the first fill and one more have reached the file.
    const std::vector<uint8_t> captured = capture.bytes();
    ASSERT_GE(captured.size(), 2 * ringBytes);
    ASSERT_LE(captured.size(), produced.size());
    EXPECT_EQ(captured.size() % 4, 0u);
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), produced.begin()))
        << "the captured bytes differ from the rendered ones";
  }
}

TEST(OutputAlsa, LockedRegionsAreTheRingAndWrapAtItsEnd) {
  captureFile capture("regions");
  alsaBackend alsa(capture.device(), alsaConfig);
  ASSERT_EQ(alsa.createDevice(), 0) << alsa.lastError();
  ASSERT_EQ(alsa.setCooperativeLevel(), 0) << alsa.lastError();
  EXPECT_FALSE(alsa.readWrite()) << "the file device offers mmap access";
  ASSERT_EQ(alsa.createPrimary(), 0);
  ASSERT_EQ(alsa.createRing(streamFormat, ringBytes), 0) << alsa.lastError();
  ASSERT_EQ(alsa.playLooping(), 0) << alsa.lastError();

  uint32_t position = 1;
  ASSERT_EQ(alsa.readPlayPosition(position), 0);
  EXPECT_EQ(position, 0u);

  void *region1 = nullptr, *region2 = nullptr;
  uint32_t size1 = 0, size2 = 0;
  std::vector<uint8_t> expected;
  auto write = [&](void *region, uint32_t size, uint8_t value) {
    std::memset(region, value, size);
    expected.insert(expected.end(), size, value);
  };

  ASSERT_EQ(alsa.lock(0, 12000, region1, size1, region2, size2), 0) << alsa.lastError();
  EXPECT_EQ(size1, 12000u);
  EXPECT_EQ(region2, nullptr);
  EXPECT_EQ(size2, 0u);
  uint8_t *const ringStart = static_cast<uint8_t *>(region1);
  write(region1, size1, 1);
  ASSERT_EQ(alsa.unlock(region1, size1, region2, size2), 0) << alsa.lastError();

  // The null device has played what was committed: it plays at 12000 now.
  ASSERT_EQ(alsa.readPlayPosition(position), 0);
  EXPECT_EQ(position, 12000u);

  // A lock somewhere else than where the device expects the data fails...
  EXPECT_NE(alsa.lock(4000, 4000, region1, size1, region2, size2), 0);
  EXPECT_NE(alsa.lastError().find("not where the device expects"), std::string::npos)
      << alsa.lastError();

  // ...the whole ring from 12000 wraps into two regions: the end of the
  // buffer and its start.
  ASSERT_EQ(alsa.lock(12000, 16384, region1, size1, region2, size2), 0) << alsa.lastError();
  EXPECT_EQ(region1, ringStart + 12000);
  EXPECT_EQ(size1, 4384u);
  EXPECT_EQ(region2, ringStart);
  EXPECT_EQ(size2, 12000u);
  write(region1, size1, 2);
  write(region2, size2, 3);
  ASSERT_EQ(alsa.unlock(region1, size1, region2, size2), 0) << alsa.lastError();
  ASSERT_EQ(alsa.readPlayPosition(position), 0);
  EXPECT_EQ(position, 12000u);

  // Restore prepares the PCM afresh; the next lock continues at the stream's
  // write offset and the data still follows in order.
  ASSERT_EQ(alsa.restore(), 0) << alsa.lastError();
  ASSERT_EQ(alsa.playLooping(), 0) << alsa.lastError();
  ASSERT_EQ(alsa.lock(12000, 8000, region1, size1, region2, size2), 0) << alsa.lastError();
  EXPECT_EQ(size1 + size2, 8000u);
  write(region1, size1, 4);
  if (size2 != 0)
    write(region2, size2, 5);
  ASSERT_EQ(alsa.unlock(region1, size1, region2, size2), 0) << alsa.lastError();
  ASSERT_EQ(alsa.readPlayPosition(position), 0);
  EXPECT_EQ(position, (12000u + 8000u) % ringBytes);

  alsa.releaseRing();
  alsa.releasePrimary();
  alsa.releaseDevice();
  EXPECT_EQ(capture.bytes(), expected);
}

TEST(OutputAlsa, UnknownDeviceFailsWithItsName) {
  alsaBackend alsa("fcreplay_no_such_device", alsaConfig);
  audioStream stream(&alsa);
  EXPECT_FALSE(stream.open(counterFill));
  EXPECT_FALSE(stream.device);
  // The message names the device, the ALSA call and ALSA's reason.
  EXPECT_NE(stream.lastError().find("ALSA device \"fcreplay_no_such_device\": snd_pcm_open"),
            std::string::npos)
      << stream.lastError();
  EXPECT_NE(stream.lastError().find("No such file or directory"), std::string::npos)
      << stream.lastError();
  stream.close();
}

TEST(OutputAlsa, MissingConfigurationFailsWithItsPath) {
  alsaBackend alsa("fcreplay_capture", "/nonexistent/fcreplay/asound.conf");
  audioStream stream(&alsa);
  EXPECT_FALSE(stream.open(counterFill));
  EXPECT_NE(stream.lastError().find("/nonexistent/fcreplay/asound.conf"), std::string::npos)
      << stream.lastError();
  stream.close();
}

} // namespace
} // namespace fcreplay
