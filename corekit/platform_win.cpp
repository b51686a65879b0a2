// The OS seam on Windows: the thread's last error and the host's shared library.
#include <windows.h>

#include "corekit/platform.h"
#include "corekit/utf8_string.h"
#include "tunewright/shared.h"

namespace corekit {

uint32_t last_error() {
  return GetLastError();
}

void set_last_error(uint32_t code) {
  SetLastError(code);
}

bool system_error_text(uint32_t code, utf8_string& out) {
  return tw_format_system_error(code, &out);
}

void bug_check(const char* message) {
  tw_bug_check(message);
}

}  // namespace corekit
