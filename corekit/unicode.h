// Conversions between the component's UTF-8 and the UTF-16 of Windows calls
// and the worker's driver list. Invalid input ends a conversion; none throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "corekit/utf8_string.h"

namespace corekit {

// Units utf8_to_utf16 produces for the text, terminator included.
size_t utf16_units_needed(const char* utf8);
// Writes at most out_units units, terminator included; answers the units
// written without it. A surrogate pair that does not fit is left out whole.
size_t utf8_to_utf16(const char* utf8, char16_t* out, size_t out_units);
std::u16string to_utf16(const char* utf8);

// Bytes utf16_to_utf8 produces for count units (or up to a zero unit),
// terminator included.
size_t utf8_bytes_needed(const char16_t* units, size_t count);
// Writes at most dest_size bytes, terminator included, never a partial
// character; answers the length written.
size_t utf16_to_utf8(const char16_t* units, size_t count, char* dest, size_t dest_size);
utf8_string to_utf8(const char16_t* units, size_t count);

// Encodes a value up to 0x7FFFFFFF in 1 to 6 bytes; answers the count.
size_t utf8_encode_char(uint32_t value, char out[6]);
// Decodes one character; answers its length in bytes, 0 at the terminator or
// an invalid sequence.
size_t utf8_decode_char(const char* text, uint32_t& value);

}  // namespace corekit
