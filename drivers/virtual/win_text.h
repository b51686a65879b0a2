// The driver's texts for Windows calls: the family's UTF-8/UTF-16 pair, and an
// error code as the driver's messages show it.
#pragma once
#include <windows.h>

#include <string>

#include "corekit/win/text.h"

namespace vasio {

using corekit::win::to_utf16;
using corekit::win::to_utf8;

// "Access is denied. (5)"
inline std::string error_text(DWORD code) {
  std::string text = corekit::win::system_message(code);
  return (text.empty() ? "Windows error" : text) + " (" + std::to_string(code) + ")";
}

}  // namespace vasio
