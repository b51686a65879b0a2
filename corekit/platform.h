// The few operating-system services corekit needs, behind one seam so the
// portable core builds natively as well as for Windows.
#pragma once
#include <cstdint>

namespace corekit {

class utf8_string;

// The calling thread's last-error value (GetLastError on Windows).
uint32_t last_error();
void set_last_error(uint32_t code);
// The system's text for an error code; false when the system has none.
bool system_error_text(uint32_t code, utf8_string& out);
// Reports a programming fault and ends the process.
[[noreturn]] void bug_check(const char* message);

}  // namespace corekit
