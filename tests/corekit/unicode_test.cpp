// UTF-8 to UTF-16 and back, with the lenient and the refused forms.
#include "corekit/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace corekit;

std::string hex_units(const std::u16string& s) {
  std::string out;
  char b[8];
  for (char16_t u : s) {
    std::snprintf(b, sizeof(b), "%04X ", static_cast<unsigned>(u));
    out += b;
  }
  return out;
}

std::string hex_bytes(const std::string& s) {
  std::string out;
  char b[8];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof(b), "%02X ", c);
    out += b;
  }
  return out;
}

struct ToUtf16Case {
  std::string utf8;
  std::u16string units;
};

TEST(Unicode, Utf8ToUtf16) {
  const ToUtf16Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\x61\xC3\xA9\xF0\x9F\x98\x80", {0x0061, 0x00E9, 0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},  // the last code point
      {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},  // the first pair
      {"\xEF\xBF\xBF", {0xFFFF}},
      {"\xED\xA0\x80x", {0xD800, u'x'}},       // surrogate values pass as units
      {"\xF4\x90\x80\x80!", {0x003F, u'!'}},   // above 0x10FFFF
      {"\xF8\x88\x80\x80\x80", {0x003F}},      // 5 bytes: 0x200000
      {"\xFD\xBF\xBF\xBF\xBF\xBF", {0x003F}},  // 6 bytes: 0x7FFFFFFF
      {"\x61\xFF\x62", {0x0061}},              // invalid lead ends the text
      {"a\xFE", {u'a'}},
      {"a\x80", {u'a'}},  // stray continuation
      {"a\xC3", {u'a'}},  // terminator inside a sequence
      {"a\xE2\x82", {u'a'}},
      {"a\xC3(", {u'a'}},     // bad continuation
      {"\xE0\x80\x80", u""},  // overlong forms
      {"\xC0\x80", u""},
      {"\xC1\xBF", u""},
      {"\xE0\x80\xAF", u""},      // overlong '/'
      {"\xE0\x9F\xBF", u""},      // overlong 0x7FF
      {"\xF0\x8F\xBF\xBF", u""},  // overlong 0xFFFF
      {"\xF8\x87\xBF\xBF\xBF", u""},
      {"\xFC\x83\xBF\xBF\xBF\xBF", u""},
      {"\xC2\x80\xE0\xA0\x80", {0x0080, 0x0800}},  // the smallest of each length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input " + hex_bytes(c.utf8));
    std::u16string got = to_utf16(c.utf8.c_str());
    EXPECT_EQ(hex_units(got), hex_units(c.units));
    EXPECT_EQ(utf16_units_needed(c.utf8.c_str()), c.units.size() + 1);
  }
}

TEST(Unicode, Utf8ToUtf16KeepsWithinTheDestination) {
  const char* text =
      "ab\xF0\x9F\x98\x80"
      "c";
  char16_t out[8];
  for (auto& u : out) u = 0xAAAA;
  // Room for "ab" and half a pair: the pair is left out whole.
  EXPECT_EQ(utf8_to_utf16(text, out, 4), 2u);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0xAAAA);
  EXPECT_EQ(utf8_to_utf16(text, out, 1), 0u);
  EXPECT_EQ(out[0], 0);
  out[0] = 0xAAAA;
  EXPECT_EQ(utf8_to_utf16(text, out, 0), 0u);
  EXPECT_EQ(out[0], 0xAAAA);
  EXPECT_EQ(utf8_to_utf16(text, out, 8), 5u);
}

struct ToUtf8Case {
  std::vector<char16_t> units;
  std::string utf8;
};

TEST(Unicode, Utf16ToUtf8) {
  const ToUtf8Case cases[] = {
      {{}, ""},
      {{0x0041, 0x00E9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {{0xDC00}, "\xED\xB0\x80"},  // lone low surrogate: its own value
      {{0xD83D}, "\xED\xA0\xBD"},  // lone high surrogate at the end
      {{0xD83D, 0x0041},
       "\xED\xA0\xBD"
       "A"},                                           // high surrogate not followed by a low one
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // reversed pair
      {{0x0041, 0x0000, 0x0042}, "A"},                 // a zero unit ends it
      {{0x007F, 0x0080, 0x07FF, 0x0800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("expected " + hex_bytes(c.utf8));
    utf8_string got = to_utf8(c.units.data(), c.units.size());
    EXPECT_EQ(hex_bytes(std::string(got.text(), got.length())), hex_bytes(c.utf8));
    EXPECT_EQ(utf8_bytes_needed(c.units.data(), c.units.size()), c.utf8.size() + 1);
  }
}

TEST(Unicode, Utf16ToUtf8StopsAtTheCountAndTheDestination) {
  const char16_t units[] = {0x0041, 0xD83D, 0xDE00, 0x0042};
  // A count that cuts the pair leaves the high surrogate on its own.
  EXPECT_EQ(to_utf8(units, 2), "A\xED\xA0\xBD");

  char dest[8];
  std::memset(dest, 'Q', sizeof(dest));
  // Room for "A" and three bytes: the 4-byte character does not fit and is not split.
  EXPECT_EQ(utf16_to_utf8(units, 4, dest, 5), 1u);
  EXPECT_STREQ(dest, "A");
  EXPECT_EQ(dest[2], 'Q');
  EXPECT_EQ(utf16_to_utf8(units, 4, dest, sizeof(dest)), 6u);
  EXPECT_STREQ(dest,
               "A\xF0\x9F\x98\x80"
               "B");
  dest[0] = 'Q';
  EXPECT_EQ(utf16_to_utf8(units, 4, dest, 0), 0u);
  EXPECT_EQ(dest[0], 'Q');
}

TEST(Unicode, EncodeAndDecodeEveryLength) {
  const uint32_t values[] = {0x1,     0x7F,     0x80,     0x7FF,     0x800,     0xFFFF,
                             0x10000, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF};
  const size_t lengths[] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << values[i]);
    char buf[7] = {};
    size_t n = utf8_encode_char(values[i], buf);
    EXPECT_EQ(n, lengths[i]);
    uint32_t back = 0;
    EXPECT_EQ(utf8_decode_char(buf, back), n);
    EXPECT_EQ(back, values[i]);
  }
}

}  // namespace
