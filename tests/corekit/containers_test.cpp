// byte_buffer and array: exact sizes, element lifetimes, self-referencing inserts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "corekit/array.h"
#include "corekit/byte_buffer.h"
#include "corekit/exceptions.h"
#include "corekit/utf8_string.h"

namespace {

using corekit::array;
using corekit::byte_buffer;

// Exercises the two owning containers: byte_buffer for raw bytes and array for typed elements. The
// tests grow, shrink, copy, move and empty them, and also pass a container its own contents as the
// source. Element lifetimes are followed through a static live count, which must return to zero
// once the arrays are gone, while the values show order and which elements were moved from.
TEST(ByteBuffer, ResizeKeepsTheFirstBytes) {
  byte_buffer b;
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  b.resize(4);
  for (uint8_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(i + 1);
  // Growing from 4 to 6 keeps 1 2 3 4 and fills the two new bytes with zero.
  b.resize(6);
  EXPECT_EQ(b.size(), 6u);
  const uint8_t grown[] = {1, 2, 3, 4, 0, 0};
  EXPECT_EQ(0, std::memcmp(b.data(), grown, 6));
  b.resize(2);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  b.resize(0);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(ByteBuffer, CopyMoveAndAssignFromItself) {
  const uint8_t src[] = {9, 8, 7, 6};
  byte_buffer a(src, 4);
  byte_buffer b = a;
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(0, std::memcmp(b.data(), src, 4));
  byte_buffer c = std::move(a);
  EXPECT_EQ(a.size(), 0u);  // NOLINT: moved-from state is specified
  EXPECT_EQ(c.size(), 4u);
  // The source is the tail of the buffer's own block, so 7 and 6 must be copied out before that
  // block is freed or overwritten.
  c.assign(c.data() + 2, 2);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], 7);
  EXPECT_EQ(c[1], 6);
}

// Counts live elements, so leaks and double destructions show.
struct Tracked {
  static int live;
  int value = 0;
  Tracked() { ++live; }
  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  Tracked(Tracked&& o) noexcept : value(o.value) {
    // The -1 marks a moved-from element. It still counts as live, because its destructor has yet
    // to run.
    o.value = -1;
    ++live;
  }
  Tracked& operator=(const Tracked&) = default;
  // Assignment leaves the live count alone: both objects exist before and after it.
  Tracked& operator=(Tracked&& o) noexcept {
    value = o.value;
    o.value = -1;
    return *this;
  }
  ~Tracked() { --live; }
};
int Tracked::live = 0;

template <class A>
std::string values(const A& a) {
  std::string out;
  for (const auto& e : a) out += std::to_string(e.value) + " ";
  return out;
}

TEST(Array, ElementsLiveExactlyAsLongAsTheirPlace) {
  {
    array<Tracked> a;
    for (int i = 1; i <= 5; ++i) a.push_back(Tracked(i));
    EXPECT_EQ(Tracked::live, 5);
    EXPECT_EQ(values(a), "1 2 3 4 5 ");
    a.remove_at(1);
    EXPECT_EQ(values(a), "1 3 4 5 ");
    EXPECT_EQ(Tracked::live, 4);
    a.resize(6);
    EXPECT_EQ(values(a), "1 3 4 5 0 0 ");
    a.resize(2);
    EXPECT_EQ(values(a), "1 3 ");
    EXPECT_EQ(Tracked::live, 2);
    array<Tracked> copy = a;
    EXPECT_EQ(values(copy), "1 3 ");
    array<Tracked> moved = std::move(a);
    EXPECT_EQ(a.size(), 0u);  // NOLINT: moved-from state is specified
    EXPECT_EQ(values(moved), "1 3 ");
    // Two elements in the copy and two in the moved array; the source of the move holds none.
    EXPECT_EQ(Tracked::live, 4);
    moved.resize(0);
    EXPECT_EQ(moved.data(), nullptr);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(Array, AppendAndInsertFromItself) {
  array<Tracked> a;
  a.push_back(Tracked(1));
  a.push_back(Tracked(2));
  // The length to append has to be taken before the array grows: 1 2 becomes 1 2 1 2.
  a.append(a);
  EXPECT_EQ(values(a), "1 2 1 2 ");
  // The element referred to lives in the block that push_back replaces.
  a.push_back(a[0]);
  // Moving from index 1 leaves -1 there and puts its 2 at the end.
  a.push_back(std::move(a[1]));
  EXPECT_EQ(values(a), "1 -1 1 2 1 2 ");

  array<uint32_t> u;
  u.push_back(7);
  for (int i = 0; i < 6; ++i) u.push_back(u[u.size() - 1] + 1);
  // The array holds 7 to 13, so index 6 is the last old element and index 7 the first appended
  // one.
  u.append(u);
  ASSERT_EQ(u.size(), 14u);
  EXPECT_EQ(u[6], 13u);
  EXPECT_EQ(u[7], 7u);
  EXPECT_EQ(u[13], 13u);
}

TEST(Array, HoldsNonTrivialTypes) {
  array<corekit::utf8_string> a;
  a.push_back("front left");
  a.push_back("front right");
  a.remove_at(0);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], "front right");
  a.resize(3);
  EXPECT_EQ(a[2], "");
}

TEST(Array, FailuresThrow) {
  array<uint64_t> a;
  EXPECT_THROW(a.resize(SIZE_MAX / 4), std::bad_alloc);  // byte size overflows
  EXPECT_EQ(a.size(), 0u);
  a.resize(2);
  // With two elements, index 2 is the first invalid one, and the failed call must remove nothing.
  EXPECT_THROW(a.remove_at(2), corekit::exception_invalid_params);
  EXPECT_EQ(a.size(), 2u);
}

}  // namespace
