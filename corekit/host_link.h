// Process-wide state of the component frame: the host's registry, whether its
// services may be used, and where the component's file lies.
#pragma once
#include "corekit/utf8_string.h"
#include "tunewright/service.h"

namespace corekit {

// Set by the export; never released. Plain values without a lock: the host
// sets them from its thread before the component reads them.
HostCore* host_core();
void set_host_core(HostCore* core);
bool services_ready();
void set_services_ready(bool ready);
utf8_string& component_path();
utf8_string& component_file_name();

}  // namespace corekit
