// The stored forms of the channel mapping list, through the configuration
// store with the component's real records registered.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/channel_mapping.h"
#include "catalogue/device_catalogue.h"
#include "catalogue/record_guids.h"
#include "catalogue/speakers.h"
#include "config/config_store.h"
#include "corekit/exceptions.h"
#include "test_streams.h"

#ifdef _WIN32
#include "corekit/host_link.h"
#include "host_core.h"
#endif

namespace {

using namespace lowpath_test;
namespace guids = lowpath::catalogue::record_guids;
using lowpath::catalogue::ChannelMapping;

#ifdef _WIN32
// Device ids of the older form come from the host's hashing service.
class HostEnvironment : public ::testing::Environment {
 public:
  // Runs before the first test, so the registry is in place when a record of the older form needs
  // a device id.
  void SetUp() override { corekit::set_host_core(&host_.registry); }
  void TearDown() override { corekit::set_host_core(nullptr); }

 private:
  twhost::StandardHost host_{false};
};
// GoogleTest takes ownership of the environment and deletes it, so the pointer must not be deleted
// here. Being a global, it is registered before main runs the tests.
const auto* const g_host = ::testing::AddGlobalTestEnvironment(new HostEnvironment);
#endif

const Guid kDriver{0x11223344, 0x5566, 0x7788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01}};
const Guid kOtherDriver{0xa1a2a3a4, 0xb1b2, 0xc1c2, {1, 2, 3, 4, 5, 6, 7, 8}};
const Guid kDevice{0xdeadbeef, 0x0102, 0x0304, {9, 8, 7, 6, 5, 4, 3, 2}};

// A text is stored as its length in bytes and then the bytes, with no zero at the end. A zero
// inside the string is therefore written like any other byte.
void put_text(Bytes& b, const std::string& text) {
  put_u32(b, static_cast<uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

void put_map(Bytes& b, const std::vector<uint32_t>& map) {
  put_u32(b, static_cast<uint32_t>(map.size()));
  for (uint32_t v : map) put_u32(b, v);
}

// Builds an entry by hand in the stored order: driver GUID, driver name, mapping name, device id,
// channel map. The test data thus does not depend on the writer that it checks.
Bytes current_entry(const Guid& driver, const std::string& driver_name, const std::string& name, const Guid& device,
                    const std::vector<uint32_t>& map) {
  Bytes b;
  put_guid(b, driver);
  put_text(b, driver_name);
  put_text(b, name);
  put_guid(b, device);
  put_map(b, map);
  return b;
}

// The older form has neither the driver name nor the device id, so a reader has to leave the first
// empty and compute the second.
Bytes older_entry(const Guid& driver, const std::string& name, const std::vector<uint32_t>& map) {
  Bytes b;
  put_guid(b, driver);
  put_text(b, name);
  put_map(b, map);
  return b;
}

// The count is written as given and need not match the entries, which is how the damaged lists are
// made.
Bytes list(uint32_t count, const Bytes& entries = {}) {
  Bytes b;
  put_u32(b, count);
  return b + entries;
}

// The mapping record's payload as a save writes it.
Bytes saved_mappings() {
  CollectingWriter writer;
  TestAbort abort;
  lowpath::config::save_configuration(writer, abort);
  Bytes head = record(guids::kChannelMappings, {});
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + 16, writer.bytes.begin())) << "mappings are saved first";
  // The length is put together from its lowest byte up. The highest byte is cast first because a
  // shift by 24 as a signed int could reach the sign bit.
  uint32_t length =
      writer.bytes[16] | writer.bytes[17] << 8 | writer.bytes[18] << 16 | uint32_t(writer.bytes[19]) << 24;
  // The payload starts after 16 GUID bytes and 4 length bytes.
  return Bytes(writer.bytes.begin() + 20, writer.bytes.begin() + 20 + length);
}

corekit::array<lowpath::catalogue::ChannelMapping> mappings() {
  // The catalogue is shared, so it is read under its lock. The list is returned by value, and the
  // tests go on using it after the lock has been released.
  lowpath::catalogue::CatalogueLock lock;
  return lowpath::catalogue::device_catalogue().mappings();
}

std::string text(const corekit::utf8_string& s) {
  return std::string(s.c_str(), s.length());
}

std::vector<uint32_t> map_of(const lowpath::catalogue::ChannelMapping& m) {
  return std::vector<uint32_t>(m.channel_map.begin(), m.channel_map.end());
}

void expect_mapping(const lowpath::catalogue::ChannelMapping& m, const Guid& driver, const std::string& driver_name,
                    const std::string& name, const Guid& device, const std::vector<uint32_t>& map) {
  EXPECT_EQ(m.driver_guid, driver);
  EXPECT_EQ(text(m.driver_name), driver_name);
  EXPECT_EQ(text(m.name), name);
  EXPECT_EQ(m.device_id, device);
  EXPECT_EQ(map_of(m), map);
}

// The expected id is the digest of the 16 stored bytes of the driver GUID and the name. It comes
// from the component's own device_id_digest, so the tests fix what goes into the id and not the
// digest algorithm.
Guid older_id(const Guid& driver, const std::string& name) {
  uint8_t bytes[16];
  lowpath::config::guid_to_bytes(driver, bytes);
  return lowpath::catalogue::device_id_digest(bytes, 16, name.data(), name.size());
}

// The mapping list outlives a test, so it is emptied through an ordinary load both before and
// after each one.
class MappingRecords : public ::testing::Test {
 protected:
  void SetUp() override { load(record(guids::kChannelMappings, list(0))); }
  void TearDown() override { SetUp(); }
};

TEST_F(MappingRecords, CurrentFormReadsFieldByFieldAndWritesTheSameBytes) {
  // The first map holds SPEAKER_NONE and 25, an index without a speaker name: the values are kept
  // as stored, without a check. The second entry covers an empty driver name and an empty map.
  const Bytes payload = list(
      2, current_entry(kDriver, "Driver One", "Front pair", kDevice, {0, 1, lowpath::catalogue::SPEAKER_NONE, 25}) +
             current_entry(kOtherDriver, "", "No map", kOtherDriver, {}));
  load(record(guids::kChannelMappings, payload));
  corekit::array<lowpath::catalogue::ChannelMapping> m = mappings();
  ASSERT_EQ(m.size(), 2u);
  expect_mapping(m[0], kDriver, "Driver One", "Front pair", kDevice, {0, 1, lowpath::catalogue::SPEAKER_NONE, 25});
  expect_mapping(m[1], kOtherDriver, "", "No map", kOtherDriver, {});
  // Equal bytes, not just equal fields: loading and saving a list in the current form changes
  // nothing.
  EXPECT_EQ(saved_mappings(), payload);

  // An empty list is exactly its count.
  load(record(guids::kChannelMappings, list(0)));
  EXPECT_TRUE(mappings().empty());
  EXPECT_EQ(saved_mappings(), list(0));
}

TEST_F(MappingRecords, ATextEndsAtItsFirstZeroByteAndTheReadGoesOnAfterAllItsBytes) {
  std::string with_zero("ab\0cd", 5);
  // The stored length is 5, but the text ends after "ab". The second entry reads correctly only if
  // all five bytes were consumed both times. The save then writes a length of 2, so it is shorter
  // than what was loaded.
  load(record(guids::kChannelMappings, list(2, current_entry(kDriver, with_zero, with_zero, kDevice, {3}) +
                                                   current_entry(kOtherDriver, "D", "N", kOtherDriver, {4}))));
  corekit::array<lowpath::catalogue::ChannelMapping> m = mappings();
  ASSERT_EQ(m.size(), 2u);
  expect_mapping(m[0], kDriver, "ab", "ab", kDevice, {3});
  expect_mapping(m[1], kOtherDriver, "D", "N", kOtherDriver, {4});
  // Written back as it reads.
  EXPECT_EQ(saved_mappings(), list(2, current_entry(kDriver, "ab", "ab", kDevice, {3}) +
                                          current_entry(kOtherDriver, "D", "N", kOtherDriver, {4})));
}

TEST_F(MappingRecords, DamagedListLeavesNoMappingAndTheLoadGoesOn) {
  const Bytes first = current_entry(kDriver, "Driver", "First", kDevice, {0, 1});
  const Bytes second = current_entry(kOtherDriver, "Driver", "Second", kOtherDriver, {0, 1});
  const Bytes older_second = older_entry(kOtherDriver, "Second", {0, 1});
  Bytes long_text;
  put_guid(long_text, kDriver);
  put_text(long_text, "abc");
  // Byte 16 comes right after the driver GUID and is the lowest byte of the text length. It turns
  // 3 into 232, far more than the three bytes that follow.
  long_text[16] = 0xe8;  // claims 1000 bytes
  Bytes huge_map = current_entry(kDriver, "Driver", "First", kDevice, {});
  // With an empty map the entry ends in the 4 bytes of the map's count. They are cut off and
  // written again with the largest value.
  huge_map.resize(huge_map.size() - 4);
  put_u32(huge_map, 0xFFFFFFFF);
  struct Row {
    const char* name;
    Guid guid;
    Bytes payload;
  } rows[] = {
      {"ends inside the second entry", guids::kChannelMappings,
       list(2, first + Bytes(second.begin(), second.begin() + 30))},
      {"older form ends inside the second entry", guids::kChannelMappingsLegacy,
       list(2, older_entry(kDriver, "First", {0}) + Bytes(older_second.begin(), older_second.end() - 1))},
      {"count claims four billion entries", guids::kChannelMappings, list(0xFFFFFFFF, first)},
      {"map claims four billion entries", guids::kChannelMappings, list(1, huge_map + Bytes{1, 0, 0, 0})},
      {"text length beyond the record", guids::kChannelMappings, list(1, long_text)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Loads a good list first. That it is empty after the damaged record shows that the old list
    // is dropped as well, and not kept in place of the one that failed.
    load(record(guids::kChannelMappings, list(1, first)));
    ASSERT_EQ(mappings().size(), 1u);
    // The realtime record after it still loads: the damage costs only the list.
    load(record(r.guid, r.payload) + record(guids::kRealtimePriority, {1}));
    EXPECT_TRUE(mappings().empty());
    EXPECT_EQ(saved_mappings(), list(0));
    // Puts the realtime setting back to off, so it does not carry over into the next row or test.
    load(record(guids::kRealtimePriority, {0}));
  }
}

TEST_F(MappingRecords, OlderFormKeepsItsDeviceIdWhenWrittenInTheCurrentForm) {
  // Both entries have the same driver and differ only in the name, so different ids show that the
  // name goes into the digest. An empty name is allowed and still gives an id.
  const Bytes payload = list(2, older_entry(kDriver, "Stereo", {1, 0}) + older_entry(kDriver, "", {}));
  load(record(guids::kChannelMappingsLegacy, payload));
  corekit::array<lowpath::catalogue::ChannelMapping> first_load = mappings();
  ASSERT_EQ(first_load.size(), 2u);
  expect_mapping(first_load[0], kDriver, "", "Stereo", older_id(kDriver, "Stereo"), {1, 0});
  expect_mapping(first_load[1], kDriver, "", "", older_id(kDriver, ""), {});
  EXPECT_FALSE(first_load[0].device_id == first_load[1].device_id);

  load(record(guids::kChannelMappingsLegacy, payload));
  EXPECT_EQ(mappings()[0].device_id, first_load[0].device_id) << "the same at every load";

  // Saving turns the older form into the current one: the driver name is written as an empty text,
  // and the computed id becomes a stored field.
  const Bytes current = saved_mappings();
  EXPECT_EQ(current, list(2, current_entry(kDriver, "", "Stereo", first_load[0].device_id, {1, 0}) +
                                 current_entry(kDriver, "", "", first_load[1].device_id, {})));
  // From here on the id is read from the entry. It must be the one computed before, or a mapping
  // would lose its device after the first save.
  load(record(guids::kChannelMappings, current));
  EXPECT_EQ(mappings()[0].device_id, first_load[0].device_id);
  EXPECT_EQ(saved_mappings(), current);
}

TEST_F(MappingRecords, WhicheverFormIsReadLastDecides) {
  // The two forms have different record GUIDs but fill the same list. Each record replaces the
  // list instead of adding to it, so one mapping is left in either order.
  const Bytes current = record(guids::kChannelMappings, list(1, current_entry(kDriver, "D", "Current", kDevice, {})));
  const Bytes older = record(guids::kChannelMappingsLegacy, list(1, older_entry(kDriver, "Older", {})));
  load(current + older);
  ASSERT_EQ(mappings().size(), 1u);
  EXPECT_EQ(text(mappings()[0].name), "Older");
  load(older + current);
  ASSERT_EQ(mappings().size(), 1u);
  EXPECT_EQ(text(mappings()[0].name), "Current");
}

}  // namespace
