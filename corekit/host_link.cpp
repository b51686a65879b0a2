// Process-wide state of the component frame.
#include "corekit/host_link.h"

namespace corekit {

namespace {
HostCore* g_host_core = nullptr;
bool g_services_ready = false;
}  // namespace

HostCore* host_core() {
  return g_host_core;
}

void set_host_core(HostCore* core) {
  g_host_core = core;
}

bool services_ready() {
  return g_services_ready;
}

void set_services_ready(bool ready) {
  g_services_ready = ready;
}

// Function-local, so they exist before any static registration touches them.
utf8_string& component_path() {
  static utf8_string path;
  return path;
}

utf8_string& component_file_name() {
  static utf8_string name;
  return name;
}

}  // namespace corekit
