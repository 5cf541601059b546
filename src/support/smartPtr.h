// Bounds-checked cursor over a byte buffer.
//
// Every module byte that the loader and the replay engine read or write by
// offset goes through one of these cursors. An index outside the buffer never
// touches memory outside it: it yields the cursor's own stand-by byte
// (`fallback`) and marks the cursor as failed.
#pragma once

#include <cstdint>

namespace fcreplay {

template <typename T> class smartPtrBase {
public:
  smartPtrBase(T *data, uint32_t size, bool owns);
  virtual ~smartPtrBase();

  // Virtual operations, in table order.
  virtual T *getStart();
  virtual uint32_t getSize();
  virtual int getOffset();
  virtual bool canAccess(int n);
  virtual bool rewind();
  virtual bool hasMore();
  virtual bool atEnd();
  // stepForward and stepBack each occupy two table entries with the same
  // behaviour; the entries are told apart by signature (the int is unused).
  virtual void stepForward();
  virtual void stepForward(int);
  virtual void stepBack();
  virtual void stepBack(int);
  virtual void advance(int n);
  virtual void retreat(int n);
  virtual bool isValid();

  // Index relative to `pos`. Outside the buffer: clears `valid` and yields the
  // writable stand-by byte `fallback`.
  T &operator[](int index);

  // The same as canAccess and operator[] with this class's own bounds rule,
  // not called through the table: for the owner of a cursor whose type it
  // knows, where the check is the hot path (the replay engine's reads).
  bool inBounds(int n) const;
  T &at(int index);

  smartPtrBase(const smartPtrBase &) = delete;
  smartPtrBase &operator=(const smartPtrBase &) = delete;

  T *bufStart;
  T *bufEnd;
  T *pos;
  uint32_t bufSize;
  bool valid;
  bool ownsBuffer;
  T fallback;

protected:
  void bind(T *data, uint32_t size);
};

template <typename T> class smartPtr : public smartPtrBase<T> {
public:
  smartPtr();
  ~smartPtr() override;
  // Binds the cursor to a buffer; keeps `ownsBuffer` and `fallback`, and
  // releases nothing bound before.
  void setBuffer(T *data, uint32_t size);
};

} // namespace fcreplay

#include "support/smartPtr.inl"

namespace fcreplay {
// Instantiated once, in smartPtr.cpp.
extern template class smartPtrBase<signed char>;
extern template class smartPtrBase<unsigned char>;
extern template class smartPtr<signed char>;
extern template class smartPtr<unsigned char>;
} // namespace fcreplay
