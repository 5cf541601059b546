// Implementation of the checked cursor templates (included by smartPtr.h).
#pragma once

namespace fcreplay {

template <typename T>
smartPtrBase<T>::smartPtrBase(T *data, uint32_t size, bool owns)
    : bufStart(nullptr), bufEnd(nullptr), pos(nullptr), bufSize(0), valid(false), ownsBuffer(owns),
      fallback(0) {
  bind(data, size);
}

template <typename T> void smartPtrBase<T>::bind(T *data, uint32_t size) {
  // Only the size decides whether the cursor is bound.
  if (size != 0) {
    bufStart = data;
    pos = data;
    bufEnd = data + size;
    bufSize = size;
    valid = true;
  } else {
    bufStart = bufEnd = pos = nullptr;
    bufSize = 0;
    valid = false;
  }
}

template <typename T> smartPtrBase<T>::~smartPtrBase() {
  if (ownsBuffer && bufStart != nullptr)
    delete[] bufStart;
}

template <typename T> T *smartPtrBase<T>::getStart() { return bufStart; }
template <typename T> uint32_t smartPtrBase<T>::getSize() { return bufSize; }
template <typename T> inline int smartPtrBase<T>::getOffset() {
  return static_cast<int>(pos - bufStart);
}

template <typename T> inline bool smartPtrBase<T>::inBounds(int n) const {
  if (bufStart == nullptr)
    return false;
  // Wide arithmetic: an index near INT_MAX must not overflow.
  const int64_t at = int64_t(pos - bufStart) + int64_t(n);
  return at >= 0 && at < int64_t(bufSize);
}

template <typename T> inline bool smartPtrBase<T>::canAccess(int n) { return inBounds(n); }

template <typename T> bool smartPtrBase<T>::rewind() {
  if (bufSize == 0) {
    valid = false;
    return false;
  }
  pos = bufStart;
  valid = true;
  return true;
}

template <typename T> bool smartPtrBase<T>::hasMore() { return pos < bufEnd; }
template <typename T> bool smartPtrBase<T>::atEnd() { return pos == bufEnd; }

template <typename T> void smartPtrBase<T>::stepForward() {
  if (hasMore())
    ++pos;
  else
    valid = false;
}
template <typename T> void smartPtrBase<T>::stepForward(int) {
  if (hasMore())
    ++pos;
  else
    valid = false;
}

template <typename T> void smartPtrBase<T>::stepBack() {
  if (pos == bufStart)
    valid = false;
  else
    --pos;
}
template <typename T> void smartPtrBase<T>::stepBack(int) {
  if (pos == bufStart)
    valid = false;
  else
    --pos;
}

template <typename T> void smartPtrBase<T>::advance(int n) {
  if (canAccess(n))
    pos += n;
  else
    valid = false;
}

template <typename T> void smartPtrBase<T>::retreat(int n) {
  const int64_t at = int64_t(getOffset()) - int64_t(n);
  if (at < 0 || at > int64_t(bufSize))
    valid = false;
  else
    pos = bufStart + at;
}

template <typename T> bool smartPtrBase<T>::isValid() { return valid; }

template <typename T> inline T &smartPtrBase<T>::operator[](int index) {
  if (canAccess(index))
    return pos[index];
  valid = false;
  return fallback;
}

template <typename T> inline T &smartPtrBase<T>::at(int index) {
  if (inBounds(index))
    return pos[index];
  valid = false;
  return fallback;
}

template <typename T> smartPtr<T>::smartPtr() : smartPtrBase<T>(nullptr, 0, false) {}
template <typename T> smartPtr<T>::~smartPtr() {}

template <typename T> void smartPtr<T>::setBuffer(T *data, uint32_t size) {
  this->bind(data, size);
}

} // namespace fcreplay
