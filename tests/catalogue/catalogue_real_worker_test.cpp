// The catalogue's first refresh through the real worker beside the test, with
// virtual driver profiles registered for the test: driver order and ids, and
// the repairs of stored mappings against the drivers actually installed.
#include <gtest/gtest.h>

#include <string>

#include "catalogue_fixture.h"
#include "drivers/virtual/registry.h"
#include "tunewright/guids.h"

namespace {

using namespace lowpath_test;
using lowpath::catalogue::ChannelMapping;

// The strings register the profiles and the Guid constants below hold the same ids in binary for
// comparing, so a change to one needs the same change to the other. A and A2 differ only in the
// first field, 5A1E0001 against 5A1E0002; A and B only in the last byte.
const char kClsidA[] = "{5A1E0001-0000-4000-8000-00000000000A}";
const char kClsidA2[] = "{5A1E0002-0000-4000-8000-00000000000A}";
const char kClsidB[] = "{5A1E0001-0000-4000-8000-00000000000B}";
const Guid kGuidA{0x5a1e0001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0a}};
const Guid kGuidA2{0x5a1e0002, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0a}};
const Guid kGuidB{0x5a1e0001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0b}};

vasio::ScopedProfile profile(const char* name, const char* clsid) {
  return vasio::ScopedProfile(name, clsid, {{"Description", name}, {"Channels", "2"}});
}

// The devices of this test's drivers, in list order; other drivers are passed over.
std::vector<const lowpath::catalogue::ChannelMapping*> ours(
    const corekit::array<lowpath::catalogue::ChannelMapping>& devices) {
  // The pointers refer into the caller's array, which has to outlive the result. An entry with a
  // channel map of its own is kept whatever its GUID, which takes in the mappings that mapping()
  // builds with one entry.
  std::vector<const lowpath::catalogue::ChannelMapping*> found;
  for (const lowpath::catalogue::ChannelMapping& d : devices)
    if (d.driver_guid == kGuidA || d.driver_guid == kGuidA2 || d.driver_guid == kGuidB || !d.channel_map.empty())
      found.push_back(&d);
  return found;
}

class CatalogueRealWorker : public ::testing::Test {
 protected:
  // The real source: ASIOserv64.exe beside the component, here beside the test.
  void start_run(std::initializer_list<lowpath::catalogue::ChannelMapping> mappings = {}) {
    start_catalogue_run(mappings, nullptr);
  }
  // Runs while host_ is still installed, since the fixture's members are destroyed after it, and
  // leaves neither devices nor mappings to the next test.
  void TearDown() override { start_run(); }
  TestHost host_;
};

TEST_F(CatalogueRealWorker, TwoDriversInTheirOrderWithTheDigestsOfTheirNames) {
  vasio::ScopedProfile a = profile("A", kClsidA);
  vasio::ScopedProfile b = profile("B", kClsidB);
  start_run({mapping(kGuidB, "B", "Mine")});
  corekit::array<lowpath::catalogue::ChannelMapping> devices = lowpath::catalogue::device_catalogue().list_devices();
  std::vector<const lowpath::catalogue::ChannelMapping*> found = ours(devices);
  // Three are the stored mapping and the two drivers; on a mismatch the last console line, if
  // there is one, says what went wrong.
  ASSERT_EQ(found.size(), 3u) << (host_.lines().empty() ? "" : host_.lines().back());
  EXPECT_EQ(text(found[0]->name), "Mine") << "the mapping comes first";
  // Compares addresses, so the mapping has to be first in the whole list, also ahead of drivers
  // that ours() passed over.
  EXPECT_EQ(found[0], &devices[0]);
  EXPECT_EQ(text(found[1]->name), "A");
  EXPECT_EQ(found[1]->driver_guid, kGuidA);
  EXPECT_EQ(found[1]->device_id, host_digest(host_.host().hashing, "A"));
  EXPECT_EQ(text(found[2]->name), "B");
  EXPECT_EQ(found[2]->driver_guid, kGuidB);
  EXPECT_EQ(found[2]->device_id, host_digest(host_.host().hashing, "B"));
  EXPECT_TRUE(host_.lines().empty());
}

TEST_F(CatalogueRealWorker, MappingFollowsItsDriverReRegisteredUnderAnotherGuid) {
  lowpath::catalogue::ChannelMapping stored = mapping(kGuidA, "A", "Mine");
  {
    // The inner scope ends this profile before the name A is registered again under the other
    // CLSID.
    vasio::ScopedProfile a = profile("A", kClsidA);
    start_run({stored});
    EXPECT_EQ(lowpath::catalogue::device_catalogue().list_devices()[0].driver_guid, kGuidA);
  }
  vasio::ScopedProfile reinstalled = profile("A", kClsidA2);
  // The stored mapping still carries kGuidA, so the name A is all that leads it to kGuidA2.
  start_run({stored});
  corekit::array<lowpath::catalogue::ChannelMapping> devices = lowpath::catalogue::device_catalogue().list_devices();
  EXPECT_EQ(devices[0].driver_guid, kGuidA2);
  EXPECT_EQ(text(devices[0].driver_name), "A");
  EXPECT_EQ(devices[0].device_id, stored.device_id);
}

TEST_F(CatalogueRealWorker, RepairsAgainstTheInstalledDrivers) {
  vasio::ScopedProfile a = profile("A", kClsidA);
  vasio::ScopedProfile b = profile("B", kClsidB);
  // Matches neither profile, so a row that uses it can be repaired through its driver name only.
  const Guid gone{0x0dead, 0, 0, {}};
  // Three is a lower bound: the row's mapping and the two profiles.
  check_repairs(
      {
          {"driver name known, GUID gone", mapping(gone, "B", "Mine"), kGuidB, "B", "Mine"},
          {"GUID known, no driver name", mapping(kGuidA, "", "Mine"), kGuidA, "A", "Mine"},
          {"named like its driver", mapping(kGuidA, "", "A"), kGuidA, "A", "A - my channel mapping"},
          {"nothing known", mapping(gone, "", ""), gone, "", "[unknown driver] - my channel mapping"},
          {"unknown driver name", mapping(gone, "Z", "Mine"), gone, "Z", "Mine"},
      },
      nullptr, 3);
}

}  // namespace
