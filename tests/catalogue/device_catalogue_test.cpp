// The device catalogue over a driver list of the test's own: the combined
// list, the repairs of the stored mappings, and the once-per-run enumeration.
#include "catalogue/device_catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "catalogue_fixture.h"
#include "driver_replies.h"

namespace {

using namespace lowpath_test;
using lowpath::catalogue::ChannelMapping;

// Payload that reply_source hands out. start_run replaces it, and a test may also set it directly.
// g_enumerations counts the calls, failed ones included, so a test can tell a cached list from a
// second enumeration.
std::string g_reply;
int g_enumerations = 0;
// Ignores the flag and copies by pointer and size, because a reply holds zero bytes that would end
// a C string early.
void reply_source(uint32_t, corekit::byte_buffer& reply) {
  ++g_enumerations;
  reply.assign(g_reply.data(), g_reply.size());
}
// Counts before it throws, so a failed attempt still shows in g_enumerations.
void failing_source(uint32_t, corekit::byte_buffer&) {
  ++g_enumerations;
  throw tunewright_io::exception_io("The worker could not be started");
}

// The id expected for a driver of this name: the digest over the name's bytes without the
// terminator. An empty name is digested with length zero.
Guid name_digest(const char* name) {
  return lowpath::catalogue::device_id_digest(name, std::strlen(name));
}

// A fresh run: the catalogue forgets its enumeration and holds these mappings.
class Catalogue : public ::testing::Test {
 protected:
  // Resets the counter last, so that it covers just the calls the test itself makes. The reply is
  // stored after the source is installed, so the run relies on enumeration happening at the first
  // refresh and not at the start.
  void start_run(const std::string& reply, std::initializer_list<lowpath::catalogue::ChannelMapping> mappings = {},
                 lowpath::catalogue::DriverListSource source = reply_source) {
    start_catalogue_run(mappings, source);
    g_reply = reply;
    g_enumerations = 0;
  }
  void TearDown() override {
    // start_run installs reply_source again, so the source has to be cleared after it, not before.
    start_run("");
    lowpath::catalogue::set_driver_list_source(nullptr);
  }
  // Collects the console lines. gtest builds a new fixture object for each test, so the lines add
  // up over the runs within one test but not across tests.
  TestHost host_;
};

// Two runs: one without mappings, to pin down the order and the ids, and one where a mapping and
// its driver are listed side by side.
TEST_F(Catalogue, DriversInTheirOrderWithIdsFromTheirNamesAfterTheMappings) {
  // A carries a channel on purpose: the device made from it must still have an empty channel_map,
  // as the check in the loop demands. The driver without a name must be listed too.
  start_run(u32(3) + driver_entry(kGuidA, u"A", {{18, pad("L")}}) + driver_entry(kGuidB, u"B", {}) +
            driver_entry(kGuidC, u"", {}));
  corekit::array<lowpath::catalogue::ChannelMapping> devices = lowpath::catalogue::device_catalogue().list_devices();
  ASSERT_EQ(devices.size(), 3u);
  const char* names[] = {"A", "B", ""};
  const Guid guids[] = {kGuidA, kGuidB, kGuidC};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(devices[i].name), names[i]);
    EXPECT_EQ(text(devices[i].driver_name), names[i]);
    EXPECT_EQ(devices[i].driver_guid, guids[i]);
    EXPECT_EQ(devices[i].device_id, name_digest(names[i]));
    EXPECT_TRUE(devices[i].channel_map.empty());
  }
  EXPECT_FALSE(devices[0].device_id == devices[1].device_id);

  // A mapping does not hide the driver it is built on: the result is "Mine" with its one channel
  // entry first, then plain "A" as a device of its own.
  start_run(u32(1) + driver_entry(kGuidA, u"A", {}), {mapping(kGuidA, "A", "Mine")});
  devices = lowpath::catalogue::device_catalogue().list_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(text(devices[0].name), "Mine");
  EXPECT_EQ(devices[0].channel_map.size(), 1u);
  EXPECT_EQ(text(devices[1].name), "A");
  EXPECT_TRUE(host_.lines().empty());
}

// Repairs work from the GUID first and from the name second. A driver name is looked up by exact
// text only when the GUID is not listed, and a listed GUID leaves a differing driver name alone.
TEST_F(Catalogue, FirstRefreshRepairsTheMappingsAgainstTheDrivers) {
  // Driver "A" was reinstalled under kGuidB; a second driver also calls itself "A".
  const std::string drivers =
      u32(3) + driver_entry(kGuidB, u"A", {}) + driver_entry(kGuidC, u"C", {}) + driver_entry(kGuidA, u"A", {});
  // Matches none of the three listed GUIDs, so rows using it can be repaired through the name
  // alone.
  const Guid gone{0x0dead, 0, 0, {}};
  g_reply = drivers;
  // A row holds a label, the stored mapping, then the GUID, driver name and display name expected
  // after the repair. The repairs build on each other: for (kGuidC, "", "C") the driver name is
  // first filled in as "C", which then equals the display name, so that becomes "C - my channel
  // mapping". With both names empty they are equal too, and "[unknown driver]" stands in for the
  // driver name.
  check_repairs(
      {
          {"same name, new GUID: takes the first such driver's", mapping(gone, "A", "Mine"), kGuidB, "A", "Mine"},
          {"GUID still present: unchanged", mapping(kGuidA, "A", "Mine"), kGuidA, "A", "Mine"},
          {"GUID present under another name: unchanged", mapping(kGuidC, "Old C", "Mine"), kGuidC, "Old C", "Mine"},
          {"names differ in case: unchanged", mapping(gone, "a", "Mine"), gone, "a", "Mine"},
          {"no driver of that name or GUID: unchanged", mapping(gone, "Z", "Mine"), gone, "Z", "Mine"},
          {"no driver name: taken from the GUID", mapping(kGuidC, "", "Mine"), kGuidC, "C", "Mine"},
          {"no driver name, display name the driver's", mapping(kGuidC, "", "C"), kGuidC, "C",
           "C - my channel mapping"},
          {"display name equal to the driver name", mapping(kGuidC, "C", "C"), kGuidC, "C", "C - my channel mapping"},
          {"nothing known", mapping(gone, "", ""), gone, "", "[unknown driver] - my channel mapping"},
          {"no driver name, no such GUID", mapping(gone, "", "Mine"), gone, "", "Mine"},
      },
      reply_source, 4);
}

// Proves the once-per-run rule from both sides: the source is called one time, and a mapping that
// would need repair stays untouched when it arrives after the first refresh.
TEST_F(Catalogue, OnlyTheFirstRefreshOfARunEnumeratesOrRepairs) {
  // This mapping needs both repairs, a driver name from its GUID and a display name that differs
  // from it, so it shows clearly whether a repair took place.
  start_run(u32(1) + driver_entry(kGuidA, u"A", {}), {mapping(kGuidA, "", "A")});
  // The first listing triggers the run's one refresh; its result is not needed here.
  lowpath::catalogue::device_catalogue().list_devices();
  {
    // Added after the first refresh: stays as the page left it.
    lowpath::catalogue::CatalogueLock lock;
    // The same mapping as the stored one, so the two differ afterwards only by when they were
    // added.
    lowpath::catalogue::device_catalogue().mappings().push_back(mapping(kGuidA, "", "A"));
    lowpath::catalogue::device_catalogue().refresh();
  }
  corekit::array<lowpath::catalogue::ChannelMapping> devices = lowpath::catalogue::device_catalogue().list_devices();
  EXPECT_EQ(g_enumerations, 1);
  // Two mappings and one driver: the first mapping was repaired, the second still has its empty
  // driver name.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(text(devices[0].name), "A - my channel mapping");
  EXPECT_EQ(text(devices[1].name), "A");
  EXPECT_EQ(text(devices[1].driver_name), "");
}

// The page has just listed the drivers: the first refresh takes its list
// instead of listing them again, and later refreshes change nothing.
TEST_F(Catalogue, FirstRefreshFromAListTheCallerHas) {
  // The source's own reply is empty and its calls are counted, so the driver "A" can reach the
  // catalogue only through the list passed to refresh.
  start_run("", {mapping(kGuidA, "", "A")});
  std::string listed = u32(1) + driver_entry(kGuidA, u"A", {});
  corekit::array<lowpath::catalogue::AsioDriverInfo> drivers =
      lowpath::catalogue::parse_driver_list(corekit::byte_buffer(listed.data(), listed.size()));
  {
    lowpath::catalogue::CatalogueLock lock;
    lowpath::catalogue::device_catalogue().refresh(drivers);
    // By now the run has had its refresh, so this empty list must not replace the first one;
    // otherwise "A" would be missing from the devices below.
    lowpath::catalogue::device_catalogue().refresh(corekit::array<lowpath::catalogue::AsioDriverInfo>());
  }
  corekit::array<lowpath::catalogue::ChannelMapping> devices = lowpath::catalogue::device_catalogue().list_devices();
  EXPECT_EQ(g_enumerations, 0);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(text(devices[0].name), "A - my channel mapping") << "not repaired";
  EXPECT_EQ(text(devices[1].name), "A");

  // The page's own copy is repaired alike.
  corekit::array<lowpath::catalogue::ChannelMapping> copy;
  copy.push_back(mapping(kGuidA, "", "A"));
  // Works on an array outside the catalogue, so no lock is taken and no run is involved.
  lowpath::catalogue::repair_mappings(copy, drivers);
  EXPECT_EQ(text(copy[0].driver_name), "A");
  EXPECT_EQ(text(copy[0].name), "A - my channel mapping");
}

// A failure uses up the run's enumeration just as a success does: the second listing neither tries
// again nor reports again, while a new run does both.
TEST_F(Catalogue, FailedEnumerationListsTheMappingsAndReportsOncePerRun) {
  for (int run = 1; run <= 2; ++run) {
    // The empty reply is never read, since failing_source throws before filling anything.
    start_run("", {mapping(kGuidA, "A", "Mine")}, failing_source);
    for (int listing = 0; listing < 2; ++listing) {
      corekit::array<lowpath::catalogue::ChannelMapping> devices =
          lowpath::catalogue::device_catalogue().list_devices();
      ASSERT_EQ(devices.size(), 1u);
      EXPECT_EQ(text(devices[0].name), "Mine");
    }
    EXPECT_EQ(g_enumerations, 1);
    // host_ lives through both runs, so the total equals the run number: one line after the first,
    // two after the second.
    EXPECT_EQ(host_.lines().size(), size_t(run));
    EXPECT_EQ(host_.lines().back(), "ASIO driver enumeration failure: The worker could not be started");
  }
}

std::string g_reply32;
// Stands for the 32-bit view and leaves g_enumerations alone, which counts calls to the other
// source.
void reply32_source(uint32_t, corekit::byte_buffer& reply) {
  reply.assign(g_reply32.data(), g_reply32.size());
}

// A user's devices keep their ids when a 32-bit worker lists more drivers, and
// a mapping on a 32-bit driver is repaired like any other.
TEST_F(Catalogue, ThirtyTwoBitOnlyDriversAreDevicesAfterTheOthers) {
  // The 32-bit registration of "B", under a GUID different from that of the 64-bit driver.
  const Guid b32{0xbbbb0032, 0, 0, {3, 2}};
  const Guid gone{0x0dead, 0, 0, {}};
  start_run(u32(2) + driver_entry(kGuidA, u"A", {}) + driver_entry(kGuidB, u"B", {}),
            {mapping(gone, "C", "Mine"), mapping(b32, "B", "Twin")});
  // Must follow start_run, which installs a single source. Nothing has been enumerated in between,
  // so the first listing sees both views.
  lowpath::catalogue::set_driver_list_source(reply_source, reply32_source);
  g_reply32 = u32(2) + driver_entry(kGuidC, u"C", {}) + driver_entry(b32, u"B", {});
  // The views hold A, B and C, B; the second B is dropped as a duplicate name. Two mappings plus
  // A, B, C make five devices.
  corekit::array<lowpath::catalogue::ChannelMapping> devices = lowpath::catalogue::device_catalogue().list_devices();
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[0].driver_guid, kGuidC) << "found by name in the 32-bit view";
  EXPECT_EQ(devices[1].driver_guid, kGuidB) << "the 32-bit twin is not listed: the 64-bit driver of that name";
  const char* names[] = {"A", "B", "C"};
  // The drivers start at index 2, after the two mappings. Their ids depend on the name alone, so a
  // driver from the 32-bit view gets its id in the same way.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(text(devices[2 + i].name), names[i]);
    EXPECT_EQ(devices[2 + i].device_id, name_digest(names[i]));
  }
  // Answered from the enumeration that list_devices has just made, using the repaired GUIDs: C is
  // known from the 32-bit view only, while the mapping moved to kGuidB now belongs to the 64-bit
  // one.
  EXPECT_EQ(lowpath::catalogue::driver_bitness(devices[0].driver_guid, devices[0].driver_name),
            lowpath::catalogue::DriverBitness::x86);
  EXPECT_EQ(lowpath::catalogue::driver_bitness(devices[1].driver_guid, devices[1].driver_name),
            lowpath::catalogue::DriverBitness::x64);
  EXPECT_TRUE(host_.lines().empty());
}

}  // namespace
