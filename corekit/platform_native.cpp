// The OS seam of the native build, where only the tests run.
#include <cstdio>
#include <cstdlib>

#include "corekit/platform.h"

namespace corekit {

namespace {
thread_local uint32_t t_last_error = 0;
}

uint32_t last_error() {
  return t_last_error;
}

void set_last_error(uint32_t code) {
  t_last_error = code;
}

bool system_error_text(uint32_t, utf8_string&) {
  return false;
}

void bug_check(const char* message) {
  std::fprintf(stderr, "fatal bug check: %s\n", message ? message : "(no message)");
  std::fflush(stderr);
  std::abort();
}

}  // namespace corekit
