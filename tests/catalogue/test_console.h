// The host the catalogue tests run against: under Wine the host library's own
// services (console, and the hashing behind device ids); natively, where there
// is no host, a console of the test's own.
#pragma once
#include <string>
#include <vector>

#include "corekit/host_link.h"

#ifdef _WIN32
#include "host_core.h"
#else
#include "tunewright/guids.h"
#include "tunewright/host_services.h"
#endif

namespace lowpath_test {

#ifdef _WIN32
class TestHost {
 public:
  TestHost() : host_(false) { install(&host_.registry); }
  ~TestHost() { install(nullptr); }
  std::vector<std::string> lines() const { return host_.console.lines(); }
  twhost::StandardHost& host() { return host_; }

 private:
  static void install(HostCore* core) {
    corekit::set_host_core(core);
    corekit::set_services_ready(core != nullptr);
  }
  twhost::StandardHost host_;
};
#else
class TestHost final : public HostCore, public HostConsole {
 public:
  TestHost() {
    corekit::set_host_core(this);
    corekit::set_services_ready(true);
  }
  ~TestHost() {
    corekit::set_services_ready(false);
    corekit::set_host_core(nullptr);
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  std::vector<std::string> lines() const { return lines_; }

  uintptr_t find_service_class(const Guid& g) override { return g == tw_guids::console_class ? 1 : 0; }
  bool create_service_instance(ServiceBase** out, uintptr_t handle, size_t) override {
    if (handle != 1) return false;
    *out = static_cast<HostConsole*>(this);
    return true;
  }
  size_t count_service_instances(uintptr_t handle) override { return handle == 1 ? 1 : 0; }
  uint32_t release() override { return 1; }
  uint32_t add_ref() override { return 1; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  void print(const char* text, size_t) override { lines_.push_back(text); }

 private:
  std::vector<std::string> lines_;
};
#endif

}  // namespace lowpath_test
