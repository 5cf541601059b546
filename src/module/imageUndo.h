// The bytes an engine has written into the module image it plays, each kept
// with the byte it replaced, so that the image can be given back exactly as it
// was loaded and the writes put back again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fcreplay {

class ImageUndo {
public:
  // Writes `value` at `offset` of `image` (a byte inside it). The byte that
  // was there is kept the first time the write changes the byte at that
  // offset; a write that changes nothing is not recorded. The written bytes
  // are put back first if the image shows the original.
  void write(uint8_t *image, uint32_t offset, uint8_t value);

  // Puts every kept byte back into `image`, so that it is as it was before the
  // first recorded write, and forgets the writes.
  void restore(uint8_t *image);

  // The image as loaded, with the written bytes kept aside. Does nothing when
  // the image already shows it.
  void showOriginal(uint8_t *image);
  // The written bytes back in their places. Does nothing when they are.
  void showWritten(uint8_t *image);
  bool showsOriginal() const { return showsOriginal_; }

  // Offsets written since the last restore.
  size_t size() const { return entries_.size(); }
  void reserve(size_t count) { entries_.reserve(count); }
  size_t capacity() const { return entries_.capacity(); }

private:
  struct Entry {
    uint32_t offset;
    uint8_t byte; // the byte not in the image now: loaded or written
  };
  void exchange(uint8_t *image);

  std::vector<Entry> entries_;
  bool showsOriginal_ = false;
};

} // namespace fcreplay
