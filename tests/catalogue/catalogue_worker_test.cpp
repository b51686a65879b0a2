// The catalogue's first refresh against a worker process: the scriptable fake
// worker for replies a real one never gives, a missing worker executable, and
// device ids through the host library's hashing service.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "catalogue_fixture.h"
#include "driver_key.h"
#include "driver_replies.h"
#include "fake.h"
#include "tunewright/guids.h"

namespace {

using namespace lowpath_test;
using lowpath::catalogue::ChannelMapping;

// Runs the catalogue against scripted worker replies and compares the listed devices and the
// console lines. A test turns reply bytes into text with hex, wraps them in a fake::Script, resets
// the catalogue with start_run and then lists, which sets off the refresh that asks the driver
// list source. That source is fake_source by default; nullptr selects the component's own. The
// script has to exist before the listing, because that is when the worker is asked.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) h += {digits[c >> 4], digits[c & 15]};
  return h;
}

void fake_source(uint32_t flag, corekit::byte_buffer& reply) {
  enumerate_drivers(flag, reply, fake::settings(10000));
}

// Each test is a fresh run of the catalogue with these mappings.
class CatalogueWorker : public ::testing::Test {
 protected:
  void start_run(std::initializer_list<lowpath::catalogue::ChannelMapping> mappings = {},
                 lowpath::catalogue::DriverListSource source = fake_source) {
    start_catalogue_run(mappings, source);
  }
  // start_run drops the test's mappings and enumeration but also installs fake_source, so the
  // source is cleared after it. All this happens before host_ is destroyed, while the host is
  // still linked.
  void TearDown() override {
    start_run();
    lowpath::catalogue::set_driver_list_source(nullptr);
    corekit::component_path() = "";
  }
  corekit::array<lowpath::catalogue::ChannelMapping> list() {
    return lowpath::catalogue::device_catalogue().list_devices();
  }
  TestHost host_;
};

// The first four bytes are the driver count, which the truncated reply below cuts off with
// substr(4) to put its own count of 3 in front of the same two entries.
const std::string kTwoDrivers =
    u32(2) + driver_entry(kGuidA, u"A", {{18, pad("L")}}) + driver_entry(kGuidB, u"B", {{19, pad("R")}});

TEST_F(CatalogueWorker, OneListDriversRequestPerRunAndIdsFromTheHostsDigestOfTheNames) {
  fake::Script script(("reply=1:" + hex(kTwoDrivers)).c_str());
  start_run({mapping(kGuidB, "", "B")});
  corekit::array<lowpath::catalogue::ChannelMapping> devices = list();
  // Neither this second listing nor the explicit refresh may ask again: the log is compared whole,
  // so a repeated request would show up.
  devices = list();
  {
    lowpath::catalogue::CatalogueLock lock;
    lowpath::catalogue::device_catalogue().refresh();
  }
  EXPECT_EQ(script.log(), fake::request(0, 2, fake::u32(0))) << "one worker, one request, flag 0";
  ASSERT_EQ(devices.size(), 3u);
  // The stored mapping comes first. Its name equals driver B's, and it is listed with a suffix
  // while the driver's own device keeps the plain B.
  EXPECT_EQ(text(devices[0].name), "B - my channel mapping");
  EXPECT_EQ(text(devices[1].name), "A");
  EXPECT_EQ(devices[1].device_id, host_digest(host_.host().hashing, "A"));
  EXPECT_EQ(text(devices[2].name), "B");
  EXPECT_EQ(devices[2].device_id, host_digest(host_.host().hashing, "B"));
  EXPECT_TRUE(host_.lines().empty());
}

TEST_F(CatalogueWorker, WorkerFailuresLeaveOnlyTheMappingsAndOneConsoleLine) {
  const std::string third = driver_entry(kGuidC, u"Third", {{18, pad("L")}, {18, pad("R")}});
  struct Row {
    const char* name;
    std::string script;
    std::string line;
  } rows[] = {
      {"reply ends inside the third driver", "reply=1:" + hex(u32(3) + kTwoDrivers.substr(4) + third.substr(0, 40)),
       "ASIO driver enumeration failure: Unsupported format or corrupted file"},
      {"failure status", "fail=Could not read HKLM\\SOFTWARE\\ASIO (access denied)",
       "ASIO driver enumeration failure: Could not read HKLM\\SOFTWARE\\ASIO (access denied)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fake::Script script(r.script.c_str());
    start_run({mapping(kGuidA, "A", "Mine")});
    // Both rows write to the same console, so the second one starts with the first one's line
    // already there.
    size_t lines_before = host_.lines().size();
    corekit::array<lowpath::catalogue::ChannelMapping> devices = list();
    // Drivers A and B are complete in the truncated reply, yet neither is listed: a reply counts
    // as a whole or not at all.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(text(devices[0].name), "Mine");
    EXPECT_EQ(devices[0].driver_guid, kGuidA);
    std::vector<std::string> lines = host_.lines();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back(), r.line);
  }
}

TEST_F(CatalogueWorker, MissingWorkerExecutablesListTheMappingsWithOneLineEachPerRun) {
  // A component folder without the workers; the real source, as lowpath.dll uses it.
  corekit::component_path() = "C:\\lowpath-no-such-folder\\lowpath.dll";
  lowpath_test::DriverKey key64(KEY_WOW64_64KEY), key32(KEY_WOW64_32KEY);
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    start_run({mapping(kGuidA, "A", "Mine")}, nullptr);
    for (int listing = 0; listing < 2; ++listing) {
      corekit::array<lowpath::catalogue::ChannelMapping> devices = list();
      ASSERT_EQ(devices.size(), 1u);
      EXPECT_EQ(text(devices[0].name), "Mine");
    }
    std::vector<std::string> lines = host_.lines();
    // Two lines per run however often it lists: 2 after run 1, 4 after run 2. A failed enumeration
    // is not retried within a run, but it is after a reset.
    ASSERT_EQ(lines.size(), 2 * run);
    EXPECT_EQ(lines[lines.size() - 2].rfind("ASIO driver enumeration failure: Could not start the worker process", 0),
              0u)
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().rfind("32-bit ASIO driver enumeration failure: Could not start the worker process", 0), 0u)
        << lines.back();
  }
}

// A view that holds no driver key gets no worker: none is started for it, so
// even a missing worker says nothing.
TEST_F(CatalogueWorker, AViewWithoutDriverKeysStartsNoWorker) {
  corekit::component_path() = "C:\\lowpath-no-such-folder\\lowpath.dll";
  lowpath_test::DriverKey key64(KEY_WOW64_64KEY);
  // Drivers installed there would earn the view a worker and a second console line. TearDown still
  // runs after the skip.
  if (lowpath_test::DriverKey::view_has_keys(KEY_WOW64_32KEY))
    GTEST_SKIP() << "the 32-bit view of this prefix holds drivers";
  start_run({mapping(kGuidA, "A", "Mine")}, nullptr);
  corekit::array<lowpath::catalogue::ChannelMapping> devices = list();
  ASSERT_EQ(devices.size(), 1u);
  std::vector<std::string> lines = host_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ASIO driver enumeration failure: Could not start the worker process", 0), 0u) << lines[0];
}

TEST_F(CatalogueWorker, HashingServiceNotExactlyOnceIsABookkeepingFailure) {
  twhost::HashingService second;
  struct Row {
    bool remove, add;
    const char* line;
  } rows[] = {{true, false, "ASIO driver bookkeeping failure: Service not found"},
              {false, true, "ASIO driver bookkeeping failure: Service duplicated"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    if (r.remove) host_.host().registry.unregister_class(tw_guids::hashing_class);
    // The first row left the class unregistered, so the host's own service is registered again
    // before second makes it two.
    if (r.add) host_.host().registry.register_service(tw_guids::hashing_class, &host_.host().hashing);
    if (r.add) host_.host().registry.register_service(tw_guids::hashing_class, &second);
    fake::Script script(("reply=1:" + hex(kTwoDrivers)).c_str());
    start_run({mapping(kGuidB, "", "Mine")});
    corekit::array<lowpath::catalogue::ChannelMapping> devices = list();
    // The repairs ran before the failure and stay; no driver device without its id.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(text(devices[0].driver_name), "B");
    EXPECT_EQ(host_.lines().back(), r.line);
    // second is destroyed at the end of the test while the registry lives on in host_, so its
    // registration must be gone by then.
    host_.host().registry.unregister_class(tw_guids::hashing_class);
  }
}

}  // namespace
