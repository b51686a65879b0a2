// The owned UTF-8 string: its StringSink operations and its capacity rule.
#include "corekit/utf8_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

using corekit::utf8_string;

std::string bytes(size_t n, char c = 'x') {
  return std::string(n, c);
}

TEST(Utf8String, CapacityRuleAcrossSetText) {
  // Each step sets a text of the given length; the buffer size after it.
  struct Step {
    size_t length;
    size_t buffer;
  };
  const Step steps[] = {
      {10, 128},           // a fresh string gets at least 128
      {127, 128},          // need 128 fits exactly
      {128, 192},          // need 129: floor(129 / 2) * 3
      {200, 300},          // need 201
      {149, 150},          // need 150 is half of 300: shrinks to need
      {151, 228},          // need 152 grows again: 76 * 3
      {10, 128},           // shrinks, never below 128
      {0, 128},            // empty keeps a buffer of 128
      {200, 300}, {0, 0},  // empty frees a buffer above 128
  };
  utf8_string s;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "length " << step.length);
    s.set_text(bytes(step.length).c_str(), SIZE_MAX);
    EXPECT_EQ(s.length(), step.length);
    EXPECT_EQ(std::string(s.text()), bytes(step.length));
    EXPECT_EQ(s.buffer_size(), step.buffer);
  }
}

TEST(Utf8String, TruncateShrinksAndEmptyKeepsTheSmallBuffer) {
  utf8_string s(bytes(200).c_str());
  ASSERT_EQ(s.buffer_size(), 300u);
  s.truncate(10);
  EXPECT_EQ(s.length(), 10u);
  EXPECT_EQ(s, bytes(10).c_str());
  EXPECT_EQ(s.buffer_size(), 128u);
  s.set_text("");
  EXPECT_EQ(s.buffer_size(), 128u);
  EXPECT_STREQ(s.text(), "");

  utf8_string t("abc");
  t.truncate(5);  // beyond the length: nothing
  EXPECT_EQ(t, "abc");
  t.truncate(0);
  EXPECT_EQ(t.length(), 0u);
  EXPECT_STREQ(t.text(), "");
}

TEST(Utf8String, MaximumLengthAndZeroByteBoundTheText) {
  utf8_string s;
  s.set_text("abcdef", 3);
  EXPECT_EQ(s, "abc");
  s.add_text("xyz", SIZE_MAX);
  EXPECT_EQ(s, "abcxyz");
  s.add_text(
      "12\0"
      "34",
      5);  // stops at the zero byte
  EXPECT_EQ(s, "abcxyz12");
  EXPECT_EQ(s.length(), 8u);
  s.add_text("", SIZE_MAX);
  s.add_text(nullptr, 0);
  EXPECT_EQ(s, "abcxyz12");

  // Not zero-terminated within the bound: only the bound is read.
  const char unterminated[4] = {'w', 'x', 'y', 'z'};
  utf8_string u(unterminated, sizeof(unterminated));
  EXPECT_EQ(u, "wxyz");
}

TEST(Utf8String, AddTextGrowsByTheRule) {
  utf8_string s;
  for (int i = 0; i < 20; ++i) s.add_text(bytes(10).c_str());
  EXPECT_EQ(s.length(), 200u);
  EXPECT_EQ(s, bytes(200).c_str());
  // need 131 -> 195, need 201 -> 300
  EXPECT_EQ(s.buffer_size(), 300u);
}

TEST(Utf8String, OwnTextAsSource) {
  // The source lies in the buffer that the operation reallocates.
  utf8_string s(bytes(200, 'a').c_str());
  s.add_text(s.text(), SIZE_MAX);
  EXPECT_EQ(s, bytes(400, 'a').c_str());

  utf8_string t((bytes(190, 'a') + "tail").c_str());
  ASSERT_EQ(t.buffer_size(), 291u);
  t.set_text(t.text() + 190, SIZE_MAX);  // shrinks to 128 after taking the tail
  EXPECT_EQ(t, "tail");
  EXPECT_EQ(t.buffer_size(), 128u);

  utf8_string u("hello world");
  u.set_text(u.text() + 6, 3);
  EXPECT_EQ(u, "wor");
}

TEST(Utf8String, LockAndUnlockBuffer) {
  utf8_string s("previous text");
  char* b = s.lock_buffer(300);
  ASSERT_GE(s.buffer_size(), 301u);
  for (size_t i = 0; i < s.buffer_size(); ++i) ASSERT_EQ(b[i], 0) << i;
  std::memcpy(b, "filled", 6);
  s.unlock_buffer();
  EXPECT_EQ(s, "filled");
  EXPECT_EQ(s.length(), 6u);

  // A buffer left without a zero byte still ends within it.
  char* c = s.lock_buffer(4);
  std::memset(c, 'z', s.buffer_size());
  s.unlock_buffer();
  EXPECT_EQ(s.length(), s.buffer_size() - 1);

  s.lock_buffer(10);
  s.unlock_buffer();
  EXPECT_EQ(s.length(), 0u);
  EXPECT_STREQ(s.text(), "");
}

TEST(Utf8String, CopyAndMove) {
  utf8_string a(bytes(200).c_str());
  utf8_string b = a;
  EXPECT_EQ(b, a);
  EXPECT_NE(b.text(), a.text());
  EXPECT_EQ(b.buffer_size(), 300u);  // built by set_text, not a copy of the buffer

  utf8_string c = std::move(a);
  EXPECT_EQ(c, bytes(200).c_str());
  EXPECT_EQ(a.length(), 0u);  // NOLINT: moved-from state is specified
  EXPECT_STREQ(a.text(), "");
  EXPECT_EQ(a.buffer_size(), 0u);

  a = "reused";
  EXPECT_EQ(a, "reused");
  b = std::move(a);
  EXPECT_EQ(b, "reused");
  utf8_string& same = b;
  b = same;  // self-assignment keeps the text
  EXPECT_EQ(b, "reused");
}

TEST(Utf8String, ThroughTheHostInterface) {
  utf8_string s;
  StringSink& sink = s;
  sink.set_text("one", SIZE_MAX);
  sink.add_text(" two", SIZE_MAX);
  EXPECT_STREQ(sink.text(), "one two");
  EXPECT_EQ(sink.length(), 7u);
}

TEST(Utf8String, ImpossibleSizesThrowBadAlloc) {
  utf8_string s("abc");
  EXPECT_THROW(s.lock_buffer(SIZE_MAX), std::bad_alloc);
  EXPECT_THROW(s.lock_buffer(SIZE_MAX / 2 * 2), std::bad_alloc);
  EXPECT_EQ(s, "abc");  // unchanged by the failure
}

}  // namespace
