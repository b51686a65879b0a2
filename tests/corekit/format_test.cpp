// Text forms of numbers and GUIDs, and the case-blind comparison.
#include "corekit/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace corekit;

// Checks the exact text that the number and GUID formatters produce, and which strings the
// comparison treats as equal. Each test compares results with literal expectations, with rows
// chosen at the limits of the types and at the edges of the letter ranges.
TEST(Format, Numbers) {
  struct Row {
    utf8_string got;
    const char* expected;
  };
  // Hex pads to eight digits but never cuts: 255 gives 000000FF, while 0x100000000 needs nine. The
  // minimum int64_t has no positive counterpart in its type, so its sign needs separate care.
  const Row rows[] = {
      {format_uint(0), "0"},
      {format_uint(7), "7"},
      {format_uint(1000), "1000"},
      {format_uint(UINT64_MAX), "18446744073709551615"},
      {format_int(0), "0"},
      {format_int(-5), "-5"},
      {format_int(42), "42"},
      {format_int(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {format_int(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {format_hex(0), "00000000"},
      {format_hex(255), "000000FF"},
      {format_hex(0xABCDEF01u), "ABCDEF01"},
      {format_hex(0xFFFFFFFFu), "FFFFFFFF"},
      {format_hex(0x100000000ull), "100000000"},
      {format_hex(0x0123456789ABCDEFull), "123456789ABCDEF"},
      {format_hex(UINT64_MAX), "FFFFFFFFFFFFFFFF"},
  };
  for (const auto& row : rows) EXPECT_STREQ(row.got.text(), row.expected);
}

TEST(Format, Guid) {
  // The first two bytes of the last field form the fourth group and the other six the fifth.
  const Guid g{0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  utf8_string text = format_guid(g);
  EXPECT_STREQ(text.text(), "0123ABCD-4567-89EF-0123-456789ABCDEF");
  EXPECT_EQ(text.length(), 36u);
  EXPECT_STREQ(format_guid(Guid{}).text(), "00000000-0000-0000-0000-000000000000");
}

TEST(Format, EqualAsciiNocase) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  const Row rows[] = {
      {"LEFT", "left", true},
      {"Left", "Left ", false},
      {"", "", true},
      {"", "a", false},
      {"Front Left", "fRONT lEFT", true},
      {"[", "{", false},  // neighbours of the letters do not fold
      {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // bytes above 0x7F compare as they are
      {"\xC3\x89", "\xC3\x89", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(equal_ascii_nocase(row.a, row.b), row.equal) << '"' << row.a << "\" vs \"" << row.b << '"';
    EXPECT_EQ(equal_ascii_nocase(row.b, row.a), row.equal) << "reversed";
  }
}

}  // namespace
