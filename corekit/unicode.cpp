// UTF-8 and UTF-16 conversions.
#include "corekit/unicode.h"

namespace corekit {

namespace {

// The smallest value each sequence length may carry; anything below is an
// overlong form of a shorter sequence.
constexpr uint32_t kMinValue[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// A decoded UTF-16 code point and the units it took; 0 units at the end.
struct utf16_point {
  uint32_t value;
  size_t units;
};

// Stops at count or at a zero unit, whichever comes first. A surrogate without its partner is
// passed on as a single unit with its own value, not refused.
utf16_point next_utf16(const char16_t* units, size_t i, size_t count) {
  if (i >= count || units[i] == 0) return {0, 0};
  uint32_t u = units[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
    uint32_t low = units[i + 1];
    // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (low >= 0xDC00 && low <= 0xDFFF) return {0x10000 + ((u & 0x3FF) << 10) + (low & 0x3FF), 2};
  }
  return {u, 1};
}

// Values above 0x10FFFF count as one unit because utf8_to_utf16 writes a question mark for them.
// The two must agree, or to_utf16 would size its string wrongly.
size_t utf16_length_of(uint32_t value) {
  return value >= 0x10000 && value <= 0x10FFFF ? 2 : 1;
}

}  // namespace

// The lead byte gives the length and the top bits; each further byte adds 6 bits. On an invalid
// sequence value is left unchanged, so callers must test the result before using it.
size_t utf8_decode_char(const char* text, uint32_t& value) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  uint32_t b = s[0];
  if (b < 0x80) {
    value = b;
    return b ? 1 : 0;
  }
  size_t n;
  uint32_t v;
  if ((b & 0xE0) == 0xC0) {
    n = 2, v = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, v = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, v = b & 0x07;
  } else if ((b & 0xFC) == 0xF8) {
    n = 5, v = b & 0x03;
  } else if ((b & 0xFE) == 0xFC) {
    n = 6, v = b & 0x01;
  } else {
    // A continuation byte in lead position, or 0xFE or 0xFF.
    return 0;
  }
  // Checked byte by byte so a terminator inside the sequence is never passed.
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // E2 82 AC runs 0x2, 0x82, 0x20AC.
    v = (v << 6) | (s[i] & 0x3F);
  }
  // C0 80 decodes to 0, below the 0x80 that two bytes must carry, so it is refused.
  if (v < kMinValue[n]) return 0;
  value = v;
  return n;
}

size_t utf8_encode_char(uint32_t value, char out[6]) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  if (value < 0x80) {
    o[0] = static_cast<unsigned char>(value);
    return 1;
  }
  size_t n = value < 0x800 ? 2 : value < 0x10000 ? 3 : value < 0x200000 ? 4 : value < 0x4000000 ? 5 : 6;
  static constexpr unsigned char kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // Fills from the last byte backwards, 6 bits at a time; what is left of value then fits beside
  // the length mark in the lead byte.
  for (size_t i = n - 1; i > 0; --i) {
    o[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  o[0] = static_cast<unsigned char>(kLead[n] | value);
  return n;
}

size_t utf16_units_needed(const char* utf8) {
  size_t units = 1;
  uint32_t value;
  for (size_t n; (n = utf8_decode_char(utf8, value)) != 0; utf8 += n) units += utf16_length_of(value);
  return units;
}

size_t utf8_to_utf16(const char* utf8, char16_t* out, size_t out_units) {
  if (out_units == 0) return 0;
  size_t written = 0;
  uint32_t value;
  for (size_t n; (n = utf8_decode_char(utf8, value)) != 0; utf8 += n) {
    size_t k = utf16_length_of(value);
    // One unit stays reserved for the terminator. Stopping, rather than trying later and shorter
    // characters, keeps the output an unbroken start of the text.
    if (written + k > out_units - 1) break;
    if (k == 2) {
      // Reverses next_utf16: 0x1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200,
      // giving D83D DE00.
      out[written++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      out[written++] = static_cast<char16_t>(value < 0x10000 ? value : 0x3F);
    }
  }
  out[written] = 0;
  return written;
}

std::u16string to_utf16(const char* utf8) {
  std::u16string out(utf16_units_needed(utf8) - 1, u'\0');
  // The extra unit is the string's own terminator, which the conversion overwrites with zero.
  utf8_to_utf16(utf8, out.data(), out.size() + 1);
  return out;
}

size_t utf8_bytes_needed(const char16_t* units, size_t count) {
  size_t bytes = 1;
  for (size_t i = 0;;) {
    utf16_point p = next_utf16(units, i, count);
    if (p.units == 0) return bytes;
    i += p.units;
    // These steps must match the lengths utf8_encode_char picks. Four bytes are enough, since a
    // surrogate pair reaches at most 0x10FFFF.
    bytes += p.value < 0x80 ? 1 : p.value < 0x800 ? 2 : p.value < 0x10000 ? 3 : 4;
  }
}

size_t utf16_to_utf8(const char16_t* units, size_t count, char* dest, size_t dest_size) {
  if (dest_size == 0) return 0;
  size_t length = 0;
  for (size_t i = 0;;) {
    utf16_point p = next_utf16(units, i, count);
    if (p.units == 0) break;
    char bytes[6];
    size_t n = utf8_encode_char(p.value, bytes);
    if (length + n > dest_size - 1) break;
    for (size_t k = 0; k < n; ++k) dest[length++] = bytes[k];
    i += p.units;
  }
  dest[length] = 0;
  return length;
}

utf8_string to_utf8(const char16_t* units, size_t count) {
  size_t need = utf8_bytes_needed(units, count);
  utf8_string text;
  // A need of 1 is the terminator alone, so empty input returns without allocating a buffer.
  if (need > 1) {
    char* buffer = text.lock_buffer(need - 1);
    utf16_to_utf8(units, count, buffer, need);
    text.unlock_buffer();
  }
  return text;
}

}  // namespace corekit
