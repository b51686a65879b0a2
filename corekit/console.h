// Lines to the host's console: how the component reports what it absorbs.
#pragma once

namespace corekit {

// Does nothing until the host says its services are ready.
void console_print(const char* text);
// Prints "fixed_text: message".
void console_report_failure(const char* fixed_text, const char* message);

}  // namespace corekit
