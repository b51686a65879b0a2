// UTF-8 and UTF-16 through the Windows conversions, and the system's message
// text for an error code: for the worker and the virtual driver, which take
// their texts from the registry and the system. The component keeps its own
// codec (corekit/wide.h), whose rules for invalid input it states. Header-only.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "corekit/win/handle.h"

namespace corekit::win {

inline std::wstring to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// In UTF-8 without the trailing line break; empty when the system has none.
inline std::string system_message(DWORD code) {
  unique_local<wchar_t> buffer;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  std::wstring_view text(buffer ? buffer.get() : L"", buffer ? n : 0);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.remove_suffix(1);
  return to_utf8(text);
}

}  // namespace corekit::win
