// Plays crafted modules from an image that sits right against a protected
// page, so that any read or write outside the image faults at once.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit/moduleBuilder.h"
#include "kit/testEngine.h"
#include "mixer/mixer.h"
#include "module/module.h"

namespace {

using namespace fcreplay;
using namespace fcreplay::kit;

// A writable image with an inaccessible page right after its last byte
// (Side::after) or right before its first byte (Side::before).
class GuardedImage {
public:
  enum class Side { before, after };

  // Maps the image's pages plus one spare page between two guard pages. For a 4096-byte page and a
  // 5000-byte image: dataPages = 2 + 1 = 3 and total_ = 5 pages = 20480.
  GuardedImage(const std::vector<uint8_t> &bytes, Side side) : size_(bytes.size()) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size_ + page - 1) / page + 1;
    total_ = (dataPages + 2) * page;
    void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
      throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t *>(m);
    // Guard pages at both ends of the mapping.
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + total_ - page, page, PROT_NONE);
    // After: data_ = base_ + 20480 - 4096 - 5000, so the image's last byte is the one just below
    // the upper guard. Before: the image starts right on the first byte past the lower guard.
    data_ = side == Side::after ? base_ + total_ - page - size_ : base_ + page;
    std::memcpy(data_, bytes.data(), size_);
  }
  // Unmaps the whole mapping, guard pages included.
  ~GuardedImage() { munmap(base_, total_); }
  // Copying is deleted because two copies would unmap the same pages twice.
  GuardedImage(const GuardedImage &) = delete;
  GuardedImage &operator=(const GuardedImage &) = delete;

  uint8_t *data() { return data_; }
  uint32_t size() const { return uint32_t(size_); }

private:
  // total_ is the mapping's full length, guard pages included, which munmap needs.
  size_t size_, total_ = 0;
  uint8_t *base_ = nullptr, *data_ = nullptr;
};

// A playable module of the given variant that the cases below damage.
ModuleDesc healthy(Variant v) {
  ModuleDesc m;
  m.variant = v;
  // The one step plays pattern 0 on all four columns, transposed by 0, 5, 7 and 12, at speed 2.
  m.steps = {{{{{0, 0, 0}, {0, 5, 0}, {0, 7, 0}, {0, 12, 0}}}, 2}};
  m.patterns = {{{note("C-2"), 0}, {}, {note("E-2"), 0}, {}, {note("G-2"), 0}}};
  // Volume sequence 0 plays frequency sequence 0, which is the sequence setSeq replaces.
  m.volSeqs = {{.speed = 1, .freqSeq = 0, .data = {64, 0xE1}}};
  m.freqSeqs = {{0xE2, 0, 0, 0xE1}};
  m.samples[0].data = sawWave(64);
  m.samples[0].repeatOffset = 0;
  m.samples[0].repeatLength = 32;
  if (v == Variant::fc14)
    m.waveforms = {squareWave(32)};
  return m;
}

// damage edits the description before build, and patch edits the built bytes. Either may be empty,
// and the test then skips it.
struct Crafted {
  std::string name;
  Variant variant;
  std::function<void(ModuleDesc &)> damage;
  std::function<void(std::vector<uint8_t> &)> patch; // after build, optional
};

void setSeq(ModuleDesc &m, std::vector<uint8_t> seq) { m.freqSeqs[0] = std::move(seq); }

// Every damage in the loop is made once per variant, with the variant as a name prefix; the two
// waveform cases are FC14 only.
std::vector<Crafted> craftedModules() {
  std::vector<Crafted> c;
  for (Variant v : {Variant::smod, Variant::fc14}) {
    const std::string p = v == Variant::smod ? "smod-" : "fc14-";
    // 60000 words claims 120000 bytes of a sample whose built data is 64 bytes.
    c.push_back({p + "sample-length-past-end",
                 v,
                 [](ModuleDesc &m) { m.samples[0].lengthOverride = 60000; },
                 {}});
    c.push_back({p + "repeat-past-end",
                 v,
                 [](ModuleDesc &m) {
                   // The repeat starts far beyond the sample's 64 bytes and runs 30000 words
                   // further.
                   m.samples[0].repeatOffset = 60000;
                   m.samples[0].repeatLength = 30000;
                 },
                 {}});
    // Adding any sample's own offset to 0xFFFFFFF0 wraps a 32-bit sum.
    c.push_back({p + "sample-offset-huge",
                 v,
                 [](ModuleDesc &m) { m.overrides.sampleDataOffset = 0xFFFFFFF0u; },
                 {}});
    // Bytes 32 to 35 hold the big-endian sample data offset that build writes. Setting them to the
    // built size points the sample data at the 8 spare bytes that withSpare appends later.
    c.push_back({p + "sample-offset-at-end", v, {}, [](std::vector<uint8_t> &img) {
                   const uint32_t at = uint32_t(img.size());
                   img[32] = uint8_t(at >> 24), img[33] = uint8_t(at >> 16);
                   img[34] = uint8_t(at >> 8), img[35] = uint8_t(at);
                 }});
    // Only pattern 0 is built, so pattern 250 lies far past the pattern section.
    c.push_back({p + "pattern-beyond-section",
                 v,
                 [](ModuleDesc &m) { m.steps[0].columns[1].pattern = 250; },
                 {}});
    // Three section offsets at or near 2^31 and 2^32, far past any image.
    c.push_back({p + "sections-beyond-image",
                 v,
                 [](ModuleDesc &m) {
                   m.overrides.patternOffset = 0x7FFFFFF0u;
                   m.overrides.volSeqOffset = 0xFFFFFF00u;
                   m.overrides.freqSeqOffset = 0x80000000u;
                 },
                 {}});
    c.push_back({p + "sequence-runs-off-end", v,
                 [](ModuleDesc &m) {
                   // A frequency sequence of transposes that never ends, the
                   // last section in the image.
                   m.freqSeqs[0] = std::vector<uint8_t>(64, 1);
                   // The sequence starts with 0xE2 and 0, and the 62 bytes after them are all 1,
                   // with no ending byte.
                   m.freqSeqs[0][0] = 0xE2;
                   m.freqSeqs[0][1] = 0;
                   m.overrides.freqSeqOffset = 0; // set below by patch
                 },
                 [](std::vector<uint8_t> &img) {
                   // Point the frequency section at the last 64 bytes.
                   const uint32_t at = uint32_t(img.size() - 40);
                   // Bytes 16 to 19 hold the frequency sequence offset; at = size - 40 leaves 40
                   // built bytes before the end, then the 8 spare bytes.
                   img[16] = uint8_t(at >> 24), img[17] = uint8_t(at >> 16);
                   img[18] = uint8_t(at >> 8), img[19] = uint8_t(at);
                 }});
    // Each slot number gets its own case and is written after both 0xE2 and 0xE4 in the sequence.
    for (int slot : {57, 89, 90, 128, 200, 255})
      c.push_back({p + "select-slot-" + std::to_string(slot),
                   v,
                   [slot](ModuleDesc &m) {
                     setSeq(m, {0xE2, uint8_t(slot), 0, 0xE4, uint8_t(slot), 0xE1});
                   },
                   {}});
    c.push_back({p + "pack-entry-outside", v,
                 [](ModuleDesc &m) {
                   // Sample 1 carries a pack with a single entry, and the sequence asks for
                   // entries 0, 19 and 200 of sample 1 with 0xE9.
                   m.samples[1].pack = {{sawWave(32), 0, 16}};
                   setSeq(m, {0xE9, 1, 0, 0, 0xE9, 1, 19, 0, 0xE9, 1, 200, 0, 0xE1});
                 },
                 [](std::vector<uint8_t> &img) {
                   // Entry 0's offset and length, and entry 19's, point far
                   // beyond the image; its repeat length 1 asks for zeroing.
                   for (size_t i = 0; i + 4 <= img.size(); ++i)
                     if (std::memcmp(&img[i], "SSMP", 4) == 0) {
                       // Following packBytes' layout, each entry gets offset 0x7FFFFF00, a length
                       // of 0xFFFF words, a repeat offset of 0xFFFF and a repeat length of 1.
                       // Entry 19 is the last of the 20 table slots and was built empty.
                       for (int e : {0, 19}) {
                         uint8_t *entry = &img[i + 4 + 16 * e];
                         entry[0] = 0x7F, entry[1] = 0xFF, entry[2] = 0xFF, entry[3] = 0x00;
                         entry[4] = 0xFF, entry[5] = 0xFF;
                         entry[6] = 0xFF, entry[7] = 0xFF;
                         entry[8] = 0, entry[9] = 1;
                       }
                       // Only the first "SSMP" found is patched.
                       break;
                     }
                 }});
  }
  c.push_back({"fc14-waveform-past-end",
               Variant::fc14,
               [](ModuleDesc &m) {
                 // Both length bytes claim 255 words, far past the one 32-byte waveform built. The
                 // sequence asks for slots 10 and 11 so that these waveforms are played.
                 m.overrides.waveLengths[0] = 255;
                 m.overrides.waveLengths[1] = 255;
                 setSeq(m, {0xE2, 10, 0, 0xE2, 11, 0, 0xE1});
               },
               {}});
  c.push_back({"fc14-waveform-offset-huge",
               Variant::fc14,
               [](ModuleDesc &m) {
                 // Adding any waveform's offset to 0xFFFFFFFE wraps a 32-bit sum.
                 m.overrides.waveDataOffset = 0xFFFFFFFEu;
                 setSeq(m, {0xE2, 10, 0, 0xE1});
               },
               {}});
  return c;
}

// Each case runs once for each side of the guard.
class Guarded : public ::testing::TestWithParam<GuardedImage::Side> {};

TEST_P(Guarded, CraftedModulesStayInsideTheImage) {
  // One output buffer serves every module and every request.
  std::vector<uint8_t> out(4000 * 4);
  for (const Crafted &c : craftedModules()) {
    SCOPED_TRACE(c.name);
    ModuleDesc m = healthy(c.variant);
    if (c.damage)
      c.damage(m);
    std::vector<uint8_t> bytes = build(m);
    if (c.patch)
      c.patch(bytes);
    // The 8 zero bytes go after the last section, so the guard sits 8 bytes past the last built
    // byte.
    bytes = withSpare(bytes);
    GuardedImage image(bytes, GetParam());
    // The mixer is set up again for each crafted module before it is opened.
    mixerInit(E());
    // Every crafted module has to open. The 110 requests that follow cycle through sizes 4003,
    // 4007 and so on up to 4027.
    ASSERT_TRUE(E().fcOpen(image.data(), image.size(), 0));
    // Ten seconds in uneven requests; a stray access faults.
    for (int i = 0; i < 110; ++i)
      mixerRender(E(), out.data(), 4003 + 4 * (i % 7));
  }
}

// The name generator gives the two runs the names PageBefore and PageAfter.
INSTANTIATE_TEST_SUITE_P(BothEnds, Guarded,
                         ::testing::Values(GuardedImage::Side::before, GuardedImage::Side::after),
                         [](const auto &info) {
                           return info.param == GuardedImage::Side::before ? "PageBefore"
                                                                           : "PageAfter";
                         });

} // namespace
