// What the catalogue tests share: the host they run against (under Wine the
// host library's own services, console and the hashing behind device ids;
// natively, where there is no host, a console of the test's own), and a fresh
// run of the catalogue.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "catalogue/device_catalogue.h"
#include "catalogue/driver_enumeration.h"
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

inline std::string text(const corekit::utf8_string& s) {
  return std::string(s.c_str(), s.length());
}

// A stored mapping with a device id and a one-entry map of its own.
inline lowpath::catalogue::ChannelMapping mapping(const Guid& driver, const char* driver_name, const char* name) {
  lowpath::catalogue::ChannelMapping m;
  m.driver_guid = driver;
  m.driver_name = driver_name;
  m.name = name;
  m.device_id = Guid{0x1d, 1, 2, {static_cast<uint8_t>(name[0])}};
  m.channel_map.push_back(1);
  return m;
}

// As if the module were loaded anew: nothing enumerated, these mappings
// loaded, and the driver list taken from source.
inline void start_catalogue_run(std::initializer_list<lowpath::catalogue::ChannelMapping> mappings,
                                lowpath::catalogue::DriverListSource source) {
  lowpath::catalogue::device_catalogue().reset_for_tests();
  lowpath::catalogue::CatalogueLock lock;
  lowpath::catalogue::device_catalogue().mappings().clear();
  for (const lowpath::catalogue::ChannelMapping& m : mappings)
    lowpath::catalogue::device_catalogue().mappings().push_back(m);
  lowpath::catalogue::set_driver_list_source(source);
}

// One stored mapping and what the first refresh of a run makes of it.
struct RepairRow {
  const char* name;
  lowpath::catalogue::ChannelMapping stored;
  Guid driver;
  const char *driver_name, *display;
};

// Each row in a run of its own; the mapping is listed first, among at least
// that many devices (a machine may have more drivers than a test installs).
inline void check_repairs(std::initializer_list<RepairRow> rows, lowpath::catalogue::DriverListSource source,
                          size_t devices) {
  for (const RepairRow& r : rows) {
    SCOPED_TRACE(r.name);
    start_catalogue_run({r.stored}, source);
    corekit::array<lowpath::catalogue::ChannelMapping> listed = lowpath::catalogue::device_catalogue().list_devices();
    ASSERT_GE(listed.size(), devices);
    EXPECT_EQ(listed[0].driver_guid, r.driver);
    EXPECT_EQ(text(listed[0].driver_name), r.driver_name);
    EXPECT_EQ(text(listed[0].name), r.display);
    EXPECT_EQ(listed[0].device_id, r.stored.device_id) << "a mapping keeps its id";
  }
}

#ifdef _WIN32
// What the host's hashing service makes of these bytes.
inline Guid host_digest(twhost::HashingService& hashing, const std::string& bytes) {
  alignas(16) unsigned char state[kHashStateSize];
  hashing.hash_init(state);
  hashing.hash_process(state, bytes.data(), bytes.size());
  uint8_t digest[16];
  hashing.hash_result(state, digest);
  Guid g;
  std::memcpy(&g, digest, 16);
  return g;
}
#endif

}  // namespace lowpath_test
