/*
 * Pins down smartPtr and smartPtrBase, a bounds-checked cursor over a byte buffer. An index inside
 * the buffer reaches its byte; any out-of-range access is sent to a per-object fallback byte
 * instead and clears the valid flag until rewind. The fixture binds a ten-byte window between two
 * guard bytes, so a stray write outside the window would show. Other tests cover the unbound and
 * zero-size states, moving at both ends, which operation dispatches to which override, and buffer
 * ownership on destruction.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <type_traits>

#include "support/smartPtr.h"

namespace fcreplay {
namespace {

// A bound 10-byte cursor over 0..9, with guard bytes on both sides.
struct Bound10 : ::testing::Test {
  // The guard bytes at indices 0 and 11 must keep their values; the bound window is mem[1..10],
  // holding 0 to 9.
  unsigned char mem[12] = {0xAA, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xBB};
  smartPtr<unsigned char> p;
  void SetUp() override { p.setBuffer(mem + 1, 10); }
};

TEST_F(Bound10, IndexInsideYieldsTheByteOutsideYieldsFallback) {
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[9], 9);
  EXPECT_EQ(&p[9], mem + 10);
  EXPECT_TRUE(p.isValid());

  // Indices on both sides and at the extremes must all land on fallback. The rewind before each
  // one restores valid, so each index's own effect on isValid is checked.
  for (int index : {10, -1, 11, INT_MAX, INT_MIN, 1 << 30}) {
    SCOPED_TRACE(index);
    p.rewind();
    EXPECT_EQ(&p[index], &p.fallback);
    EXPECT_EQ(p[index], 0);
    EXPECT_FALSE(p.isValid());
  }
  EXPECT_EQ(mem[0], 0xAA);
  EXPECT_EQ(mem[11], 0xBB);
}

TEST_F(Bound10, FailedWriteLandsInFallbackOnly) {
  // The failed write goes only to fallback, which later out-of-range reads then return; the write
  // at -1 later resets fallback to 0.
  p[10] = 0x5A;
  EXPECT_EQ(mem[11], 0xBB);
  EXPECT_EQ(p[-1], 0x5A); // later failed reads yield the written value
  EXPECT_EQ(p[1000], 0x5A);
  p[-1] = 0;
  EXPECT_EQ(p[10], 0);
  EXPECT_EQ(mem[0], 0xAA);
  // A successful write goes to the buffer.
  p[3] = 0x77;
  EXPECT_EQ(mem[4], 0x77);
}

TEST_F(Bound10, FieldsAfterBinding) {
  EXPECT_EQ(p.bufStart, mem + 1);
  EXPECT_EQ(p.bufEnd, mem + 11);
  EXPECT_EQ(p.pos, mem + 1);
  EXPECT_EQ(p.bufSize, 10u);
  EXPECT_TRUE(p.valid);
  EXPECT_FALSE(p.ownsBuffer);
  EXPECT_EQ(p.getStart(), mem + 1);
  EXPECT_EQ(p.getSize(), 10u);
  EXPECT_EQ(p.getOffset(), 0);
}

TEST_F(Bound10, IndexCountsFromPos) {
  // With pos at offset 4, valid indices run from -4 to 5, so 6 and -5 fall outside.
  p.advance(4);
  EXPECT_EQ(p.getOffset(), 4);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(p[-4], 0);
  EXPECT_EQ(p[5], 9);
  EXPECT_TRUE(p.isValid());
  EXPECT_EQ(&p[6], &p.fallback);
  EXPECT_EQ(&p[-5], &p.fallback);
}

// All pointers are null and the size is zero, so every access falls back, and rewind returns false
// because there is no buffer to return to.
TEST(SmartPtr, UnboundCursor) {
  smartPtr<signed char> p;
  EXPECT_EQ(p.bufStart, nullptr);
  EXPECT_EQ(p.bufEnd, nullptr);
  EXPECT_EQ(p.pos, nullptr);
  EXPECT_EQ(p.bufSize, 0u);
  EXPECT_FALSE(p.isValid());
  EXPECT_FALSE(p.ownsBuffer);
  EXPECT_EQ(p.fallback, 0);
  EXPECT_FALSE(p.canAccess(0));
  EXPECT_EQ(&p[0], &p.fallback);
  EXPECT_FALSE(p.rewind());
  EXPECT_FALSE(p.isValid());
}

// A size of zero unbinds even with a non-null pointer, through setBuffer and through the base
// constructor alike.
TEST(SmartPtr, SizeZeroLeavesUnboundWhateverThePointer) {
  unsigned char mem[4] = {1, 2, 3, 4};
  smartPtr<unsigned char> p;
  p.setBuffer(mem, 4);
  ASSERT_TRUE(p.isValid());
  p.setBuffer(mem, 0);
  EXPECT_EQ(p.bufStart, nullptr);
  EXPECT_EQ(p.bufEnd, nullptr);
  EXPECT_EQ(p.pos, nullptr);
  EXPECT_EQ(p.bufSize, 0u);
  EXPECT_FALSE(p.isValid());
  EXPECT_EQ(p[0], 0);
  EXPECT_FALSE(p.rewind());

  smartPtrBase<unsigned char> q(mem, 0, false);
  EXPECT_EQ(q.bufStart, nullptr);
  EXPECT_FALSE(q.isValid());
  EXPECT_EQ(&q[0], &q.fallback);
}

// Rebinding keeps the value written to fallback, takes no ownership and leaves the earlier buffer
// untouched.
TEST(SmartPtr, SetBufferKeepsOwnershipAndFallback) {
  unsigned char a[2] = {1, 2}, b[3] = {7, 8, 9};
  smartPtr<unsigned char> p;
  p.setBuffer(a, 2);
  p[5] = 0x33;
  p.setBuffer(b, 3);
  EXPECT_EQ(p.fallback, 0x33);
  EXPECT_FALSE(p.ownsBuffer);
  EXPECT_EQ(p[2], 9);
  EXPECT_EQ(a[0], 1); // the buffer bound before is left alone
}

// stepForward may reach bufEnd, one past the last byte, and stay valid; one more step fails and
// leaves pos at bufEnd.
TEST(SmartPtr, StepForwardReachesEndThenFails) {
  unsigned char mem[4] = {};
  smartPtr<unsigned char> p;
  p.setBuffer(mem, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(p.hasMore());
    if (i % 2)
      p.stepForward(0);
    else
      p.stepForward();
  }
  EXPECT_TRUE(p.atEnd());
  EXPECT_FALSE(p.hasMore());
  EXPECT_EQ(p.pos, p.bufEnd);
  EXPECT_TRUE(p.isValid());
  p.stepForward();
  EXPECT_FALSE(p.isValid());
  EXPECT_EQ(p.pos, p.bufEnd);
  p.rewind();
  // advance(4) from offset 0 fails and leaves pos at 0 (see AdvanceAndRetreat), so stepForward(1)
  // then moves one byte like the argument-less form, giving offset 1.
  p.advance(4);
  p.stepForward(1); // the second entry behaves alike
  EXPECT_EQ(p.getOffset(), 1);
}

TEST(SmartPtr, StepBackAtBothEnds) {
  unsigned char mem[4] = {};
  smartPtr<unsigned char> p;
  p.setBuffer(mem, 4);
  // stepBack at the start fails and leaves pos at bufStart, for both forms.
  p.stepBack();
  EXPECT_FALSE(p.isValid());
  EXPECT_EQ(p.pos, p.bufStart);
  p.rewind();
  p.stepBack(0);
  EXPECT_FALSE(p.isValid());
  EXPECT_EQ(p.pos, p.bufStart);

  p.rewind();
  for (int i = 0; i < 4; ++i)
    p.stepForward();
  ASSERT_TRUE(p.atEnd());
  p.stepBack();
  EXPECT_EQ(p.pos, mem + 3);
  // The argument does not set the distance: stepBack(7) from mem+3 moves one byte, to mem+2.
  p.stepBack(7);
  EXPECT_EQ(p.pos, mem + 2);
  EXPECT_TRUE(p.isValid());
}

TEST(SmartPtr, AdvanceAndRetreat) {
  unsigned char mem[4] = {};
  smartPtr<unsigned char> p;
  p.setBuffer(mem, 4);

  struct Case {
    int from;
    bool forward;
    int n;
    bool ok;
    int to;
  };
  // Each row gives the start offset, the direction, n, the expected validity and the expected
  // offset. advance reaches at most offset 3, so advance(4) from 0 fails, yet retreat(-3) from 1
  // reaches offset 4 and stays valid. A failing move leaves the offset unchanged, and a negative n
  // moves the other way.
  const Case cases[] = {
      {0, true, 3, true, 3},    {0, true, 4, false, 0},       {1, true, 2, true, 3},
      {1, true, 3, false, 1},   {2, true, -2, true, 0},       {2, true, -3, false, 2},
      {3, false, 3, true, 0},   {3, false, 4, false, 3},      {1, false, -3, true, 4},
      {1, false, -4, false, 1}, {0, true, INT_MAX, false, 0}, {0, false, INT_MIN, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << (c.forward ? " advance " : " retreat ") << c.n);
    p.rewind();
    for (int i = 0; i < c.from; ++i)
      p.stepForward();
    if (c.forward)
      p.advance(c.n);
    else
      p.retreat(c.n);
    EXPECT_EQ(p.isValid(), c.ok);
    EXPECT_EQ(p.getOffset(), c.to);
  }
}

TEST(SmartPtr, RewindRestoresPosAndValid) {
  unsigned char mem[4] = {};
  smartPtr<unsigned char> p;
  p.setBuffer(mem, 4);
  // An out-of-range index turns valid off; rewind must return true and set valid again.
  p.advance(2);
  (void)p[9];
  ASSERT_FALSE(p.isValid());
  EXPECT_TRUE(p.rewind());
  EXPECT_TRUE(p.isValid());
  EXPECT_EQ(p.pos, p.bufStart);
}

// Operations that rely on another call it through the virtual table.
template <typename T> struct Narrowed : smartPtr<T> {
  // canAccess allows only index 0 and hasMore is always false, so each result below shows which
  // override a base operation consults.
  bool canAccess(int n) override { return n == 0 && smartPtr<T>::canAccess(n); }
  bool hasMore() override { return false; }
};

TEST(SmartPtr, DependentOperationsDispatchVirtually) {
  unsigned char mem[4] = {5, 6, 7, 8};
  Narrowed<unsigned char> p;
  p.setBuffer(mem, 4);
  // Indexing and advance consult canAccess, and stepForward consults hasMore; all three fail here
  // although the buffer holds four bytes.
  EXPECT_EQ(&p[0], mem);
  EXPECT_EQ(&p[1], &p.fallback);
  p.rewind();
  p.advance(1);
  EXPECT_FALSE(p.isValid());
  p.rewind();
  p.stepForward();
  EXPECT_FALSE(p.isValid());
  EXPECT_EQ(p.getOffset(), 0);
}

TEST(SmartPtr, SignedInstantiationYieldsSignedBytes) {
  signed char mem[2] = {-3, 127};
  smartPtr<signed char> p;
  p.setBuffer(mem, 2);
  static_assert(std::is_same_v<decltype(p[0]), signed char &>);
  EXPECT_EQ(p[0], -3);
  EXPECT_EQ(p[1], 127);
  static_assert(std::has_virtual_destructor_v<smartPtrBase<signed char>>);
  static_assert(std::is_polymorphic_v<smartPtr<unsigned char>>);
  // smartPtr adds no data members to smartPtrBase.
  static_assert(sizeof(smartPtr<unsigned char>) == sizeof(smartPtrBase<unsigned char>));
}

// Under AddressSanitizer a leak or a double release fails these.
TEST(SmartPtr, OwnershipOnDestruction) {
  {
    auto *buf = new unsigned char[16];
    std::iota(buf, buf + 16, 0);
    // ownsBuffer is true, so the destructor must release buf at the end of this scope.
    smartPtrBase<unsigned char> owner(buf, 16, true);
    EXPECT_TRUE(owner.ownsBuffer);
    EXPECT_EQ(owner[15], 15);
  } // releases buf
  {
    auto *buf = new signed char[8]();
    // Deleting through the base pointer relies on the virtual destructor asserted in the previous
    // test.
    smartPtrBase<signed char> *owner = new smartPtrBase<signed char>(buf, 8, true);
    delete owner; // through the base, once
  }
  unsigned char keep[3] = {1, 2, 3};
  {
    // setBuffer never takes ownership, so keep, a stack array, outlives this scope and still holds
    // the 9 written here.
    smartPtr<unsigned char> view;
    view.setBuffer(keep, 3);
    view[0] = 9;
  }
  { smartPtrBase<unsigned char> notOwner(keep, 3, false); }
  EXPECT_EQ(keep[0], 9);
  EXPECT_EQ(keep[2], 3);
}

} // namespace
} // namespace fcreplay
