// Console lines through every console service instance of the host.
#include "corekit/console.h"

#include <cstdint>

#include "corekit/host_link.h"
#include "corekit/platform.h"
#include "corekit/service_ref.h"
#include "corekit/utf8_string.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"

namespace corekit {

// Writes the line once to each console instance the host counts, and nothing if there are none.
// Null text prints as an empty line.
void console_print(const char* text) {
  HostCore* core = host_core();
  if (!services_ready() || !core) return;
  uintptr_t console_class = core->find_service_class(tw_guids::console_class);
  size_t count = core->count_service_instances(console_class);
  for (size_t i = 0; i < count; ++i) {
    service_ref<HostConsole> console;
    bool created = core->create_service_instance(console.put_base(), console_class, i);
    if (!created || !console) bug_check("The host's console service could not be created");
    console->print(text ? text : "", SIZE_MAX);
  }
}

// load_configuration reports a damaged record through this; the line then reads "Configuration
// record", the GUID, "skipped: " and the exception's message.
void console_report_failure(const char* fixed_text, const char* message) {
  utf8_string line(fixed_text);
  line += ": ";
  line += message;
  console_print(line.text());
}

}  // namespace corekit
