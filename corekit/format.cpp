// Text forms of numbers and GUIDs.
#include "corekit/format.h"

namespace corekit {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes exactly the given number of digits, highest first, and moves the caller's pointer past
// them without a terminator. Higher bits are dropped: 0x1AB with 2 digits gives "AB".
void put_hex(char*& out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *out++ = kHexDigits[(value >> (4 * i)) & 0xF];
}

}  // namespace

utf8_string format_uint(uint64_t value) {
  // UINT64_MAX has 20 decimal digits, and one byte more holds the terminator. The digits are
  // filled in from the back.
  char digits[21];
  char* p = digits + sizeof(digits);
  *--p = 0;
  // The body runs before the test so that zero still yields "0".
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return utf8_string(p);
}

utf8_string format_int(int64_t value) {
  // The magnitude in unsigned arithmetic, so INT64_MIN needs no special case.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value >= 0) return format_uint(magnitude);
  utf8_string text("-");
  text += format_uint(magnitude);
  return text;
}

utf8_string format_hex(uint64_t value) {
  char digits[17];
  char* p = digits;
  put_hex(p, value, 16);
  *p = 0;
  // Stopping at 8 of the 16 digits leaves at least 8: 0x1F gives "0000001F", while 0x123456789
  // skips 7 zeros and keeps 9 digits.
  int skip = 0;
  while (skip < 8 && digits[skip] == '0') ++skip;
  return utf8_string(digits + skip);
}

utf8_string format_guid(const Guid& guid) {
  // 32 digits, 4 hyphens and the terminator.
  char text[37];
  char* p = text;
  put_hex(p, guid.data1, 8);
  *p++ = '-';
  put_hex(p, guid.data2, 4);
  *p++ = '-';
  put_hex(p, guid.data3, 4);
  *p++ = '-';
  for (int i = 0; i < 2; ++i) put_hex(p, guid.data4[i], 2);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) put_hex(p, guid.data4[i], 2);
  *p = 0;
  return utf8_string(text);
}

bool equal_ascii_nocase(const char* a, const char* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c; };
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    if (fold(*x) != fold(*y)) return false;
    // The folded bytes are equal here and only zero folds to zero, so both texts end together; a
    // shorter one has already differed at its terminator.
    if (*x == 0) return true;
  }
}

}  // namespace corekit
