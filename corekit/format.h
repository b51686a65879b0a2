// Text forms of numbers and GUIDs, and the ASCII case-blind comparison.
#pragma once
#include <cstdint>

#include "corekit/utf8_string.h"
#include "tunewright/guid.h"

namespace corekit {

utf8_string format_uint(uint64_t value);
utf8_string format_int(int64_t value);
// Upper-case, no prefix, never fewer than 8 digits.
utf8_string format_hex(uint64_t value);
// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, upper-case, without braces.
utf8_string format_guid(const Guid& guid);
// Only 'A' to 'Z' fold; other bytes, UTF-8 included, compare as they are.
bool equal_ascii_nocase(const char* a, const char* b);

}  // namespace corekit
