// The RIFF walk of readWav: chunks of an id and a 32-bit little-endian size,
// padded to an even length.
#include "kit/wavReader.h"

#include <fstream>
#include <iterator>

namespace fcreplay::kit {

namespace {

// Callers must keep at + 3 inside the vector, because the bytes are read without a bounds check;
// byte 0 is the lowest, so 01 00 00 00 reads as 1.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

} // namespace

WavFile readWav(const std::vector<uint8_t> &bytes) {
  WavFile wav;
  if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
      std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
    wav.error = "not a RIFF WAVE file";
    return wav;
  }
  // The RIFF size counts everything after its own 8-byte "RIFF" and size header, so a 44-byte file
  // must hold 36 here; the 8ull keeps the sum from wrapping when the stored size is near
  // 0xFFFFFFFF.
  if (le32(bytes, 4) + 8ull != bytes.size()) {
    wav.error = "the RIFF size is not the file's length - 8";
    return wav;
  }
  bool fmt = false, data = false;
  // The walk goes on only while a whole 8-byte chunk header fits, so fewer than 8 stray bytes at
  // the end are passed over without an error.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
    const uint32_t size = le32(bytes, at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size()) {
      wav.error = "chunk " + id + " runs past the end";
      return wav;
    }
    wav.chunks.push_back(id);
    // A fmt chunk shorter than 16 bytes is only listed in chunks and leaves fmt false; bits sits
    // at offset 14, after the byte rate and block align, which are not read.
    if (id == "fmt " && size >= 16) {
      fmt = true;
      wav.format = le16(bytes, body);
      wav.channels = le16(bytes, body + 2);
      wav.rate = le32(bytes, body + 4);
      wav.bits = le16(bytes, body + 14);
    } else if (id == "data") {
      data = true;
      wav.data.assign(bytes.begin() + long(body), bytes.begin() + long(body + size));
    } else if (id == "smpl" && size >= 36) {
      wav.hasSmpl = true;
      wav.samplePeriod = le32(bytes, body + 8);
      wav.unityNote = le32(bytes, body + 12);
      const uint32_t count = le32(bytes, body + 28);
      for (uint32_t k = 0; k < count && body + 36 + 24 * (k + 1) <= body + size; ++k) {
        const size_t loop = body + 36 + 24 * k;
        // Each record has the type at 4, the start at 8, the end at 12 and the play count at 20,
        // pushed in WavLoopPoint's order of first, last, type, playCount.
        wav.loops.push_back({le32(bytes, loop + 8), le32(bytes, loop + 12), le32(bytes, loop + 4),
                             le32(bytes, loop + 20)});
      }
    }
    // A chunk of odd size is followed by one pad byte, so a 5-byte chunk at offset 12 puts the
    // next one at 12 + 8 + 5 + 1 = 26.
    at = body + size + (size & 1);
  }
  wav.valid = fmt && data;
  if (!wav.valid)
    wav.error = "no fmt or no data chunk";
  return wav;
}

// A missing or unreadable file gives an empty vector, which readWav rejects as not a RIFF WAVE
// file.
WavFile readWavFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return readWav(bytes);
}

std::vector<int16_t> wavSamples16(const WavFile &wav) {
  // With three bytes to a sample and the low byte first, 00 34 12 reads as 0x1234; a trailing
  // partial sample is dropped.
  if (wav.bits == 24) {
    // The top two bytes of each sample; a sample with a low byte would not
    // be a 16-bit one and comes out as 0x7fff's neighbour -32768 to mark it.
    std::vector<int16_t> out(wav.data.size() / 3);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = wav.data[3 * i] != 0 ? int16_t(-32768) : int16_t(le16(wav.data, 3 * i + 1));
    return out;
  }
  // Any width other than 24 is read as 16-bit; an odd last byte is dropped.
  std::vector<int16_t> out(wav.data.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = int16_t(le16(wav.data, 2 * i));
  return out;
}

} // namespace fcreplay::kit
