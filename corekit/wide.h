// UTF-16 texts for Windows calls (wchar_t is 16-bit there), from and to the
// component's UTF-8. Windows only.
#pragma once
#include <string>

#include "corekit/unicode.h"
#include "corekit/utf8_string.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

namespace corekit {

inline std::wstring wide(const char* utf8) {
  std::wstring out(utf16_units_needed(utf8) - 1, L'\0');
  utf8_to_utf16(utf8, reinterpret_cast<char16_t*>(out.data()), out.size() + 1);
  return out;
}

inline utf8_string narrow(const wchar_t* units, size_t count) {
  return to_utf8(reinterpret_cast<const char16_t*>(units), count);
}

}  // namespace corekit
