// The record of an engine's writes into its module image.
#include "module/imageUndo.h"

#include <utility>

namespace fcreplay {

void ImageUndo::write(uint8_t *image, uint32_t offset, uint8_t value) {
  showWritten(image);
  uint8_t &byte = image[offset];
  if (byte == value)
    return;
  // Few offsets are ever written (the silent sequence, the silent words of
  // one-shot sounds), so a search through them is short.
  bool kept = false;
  for (const Entry &entry : entries_)
    if (entry.offset == offset) {
      kept = true;
      break;
    }
  if (!kept)
    entries_.push_back({offset, byte});
  byte = value;
}

void ImageUndo::exchange(uint8_t *image) {
  for (Entry &entry : entries_)
    std::swap(image[entry.offset], entry.byte);
}

void ImageUndo::restore(uint8_t *image) {
  if (!showsOriginal_)
    exchange(image);
  entries_.clear();
  showsOriginal_ = false;
}

void ImageUndo::showOriginal(uint8_t *image) {
  if (!showsOriginal_)
    exchange(image);
  showsOriginal_ = true;
}

void ImageUndo::showWritten(uint8_t *image) {
  if (showsOriginal_)
    exchange(image);
  showsOriginal_ = false;
}

} // namespace fcreplay
