// The editor's rules that need no window: format names, the default name, row
// captions, and the first assignment from channel names.
#include "ui/mapping_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "catalogue/speakers.h"

namespace {

using lowpath::catalogue::SPEAKER_NONE;

// Builds a driver's channel list in the given order. Only the name of each channel is set; the
// other fields keep whatever a new AsioDriverChannel holds.
corekit::array<lowpath::catalogue::AsioDriverChannel> channels(std::initializer_list<const char*> names) {
  corekit::array<lowpath::catalogue::AsioDriverChannel> result;
  for (const char* n : names) {
    lowpath::catalogue::AsioDriverChannel c;
    c.name = n;
    result.push_back(c);
  }
  return result;
}

// Runs the two steps in the order they depend on: the map is sized to the channel count, then
// filled from the names. An empty list gives an empty map.
std::vector<uint32_t> first_map(std::initializer_list<const char*> names) {
  auto list = channels(names);
  corekit::array<uint32_t> map;
  // Must come first: it gives each channel an entry of SPEAKER_NONE, and first_assignment leaves
  // the entries it has no speaker for untouched.
  lowpath::ui::fit_channel_map(map, list.size());
  lowpath::catalogue::first_assignment(list, map);
  return std::vector<uint32_t>(map.begin(), map.end());
}

// Several codes share one text, such as 0 and 24 for "16-bit". Codes in a gap (5), just past the
// last named one here (41) and at the top of the range all give "<unknown>".
TEST(MappingRules, FormatNames) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {{0, "16-bit"},        {24, "16-bit"},       {27, "24-bit"},    {18, "32-bit"},           {2, "32-bit"},
               {19, "32-bit float"}, {20, "64-bit float"}, {9, "18-bit"},     {26, "20-bit"},           {40, "DSD"},
               {32, "DSD"},          {5, "<unknown>"},     {41, "<unknown>"}, {0xFFFFFFFF, "<unknown>"}};
  for (const auto& c : cases) EXPECT_STREQ(lowpath::ui::format_name(c.code), c.text) << "code " << c.code;
}

// Names are matched whole and without regard to case, and a name used twice gets the same speaker
// twice. Positions count only when no name matches: a single channel gets 2, otherwise the first
// two get 0 and 1 and the rest nothing. So {"x", "Left", "Left"} leaves "x" unassigned.
TEST(MappingRules, FirstAssignmentFromChannelNames) {
  const uint32_t N = lowpath::catalogue::SPEAKER_NONE;
  const struct {
    std::initializer_list<const char*> names;
    std::vector<uint32_t> map;
  } cases[] = {
      {{"Out 1"}, {2}},
      {{"Out 1", "Out 2"}, {0, 1}},
      {{"A", "B", "C", "D"}, {0, 1, N, N}},
      {{"left", "RIGHT", "lfe"}, {0, 1, 3}},
      {{"Left ", "x"}, {0, 1}},  // a trailing space matches nothing
      {{"x", "Left", "Left"}, {N, 0, 0}},
      {{"Surround Right", "top center"}, {5, 11}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> got = first_map(c.names);
    // An empty list has no first name to read, hence the check before begin() is dereferenced.
    EXPECT_EQ(got, c.map) << "first channel: " << (c.names.size() ? *c.names.begin() : "(none)");
  }
}

TEST(MappingRules, RefitKeepsEntriesOnlyForTheSameChannelCount) {
  auto two = channels({"Out 1", "Out 2"});
  corekit::array<uint32_t> map;
  lowpath::ui::fit_channel_map(map, 2);
  // 7 and 8 are values that neither the names nor the positions below would give, so a kept entry
  // can be told from a new one.
  map[0] = 7;
  map[1] = 8;
  // Another driver with two channels: the entries the assignment does not set stay.
  auto matched = channels({"Right", "zzz"});
  // The count is still 2, so 7 and 8 survive this call. "Right" then replaces 7 with 1, while
  // "zzz" matches nothing and keeps 8.
  lowpath::ui::fit_channel_map(map, matched.size());
  lowpath::catalogue::first_assignment(matched, map);
  EXPECT_EQ(map[0], 1u);
  EXPECT_EQ(map[1], 8u);
  // Going from 2 to 3 channels clears the whole map, the old entries included.
  lowpath::ui::fit_channel_map(map, 3);
  for (uint32_t e : map) EXPECT_EQ(e, lowpath::catalogue::SPEAKER_NONE);
}

// Channel indexes count from 0 but captions from 1, and the index matters only when the channel
// has no name.
TEST(MappingRules, DefaultNameAndCaptions) {
  EXPECT_STREQ(lowpath::ui::default_mapping_name("Box").c_str(), "Box - my channel mapping");
  EXPECT_STREQ(lowpath::ui::default_mapping_name("").c_str(), "[unknown driver] - my channel mapping");
  EXPECT_STREQ(lowpath::ui::channel_caption("", 0).c_str(), "<channel 1>");
  EXPECT_STREQ(lowpath::ui::channel_caption("", 2).c_str(), "<channel 3>");
  EXPECT_STREQ(lowpath::ui::channel_caption("Out 3", 2).c_str(), "Out 3");
}

corekit::array<corekit::utf8_string> names(std::initializer_list<const char*> list) {
  corekit::array<corekit::utf8_string> out;
  for (const char* n : list) out.push_back(n);
  return out;
}

// The plain name is tried first, then numbers from 2 upwards until one is free. In the fourth case
// the plain name is taken in other letter case and (2) is taken too, which leaves (3).
TEST(MappingRules, AProposedNameIsFree) {
  const struct {
    const char* driver;
    std::initializer_list<const char*> taken;
    const char* proposed;
  } cases[] = {
      {"Box", {}, "Box - my channel mapping"},
      {"Box", {"Other"}, "Box - my channel mapping"},
      {"Box", {"Box - my channel mapping"}, "Box - my channel mapping (2)"},
      {"Box", {"box - MY channel mapping", "Box - my channel mapping (2)"}, "Box - my channel mapping (3)"},
      {"Box", {"Box - my channel mapping (2)"}, "Box - my channel mapping"},
      {"", {"[unknown driver] - my channel mapping"}, "[unknown driver] - my channel mapping (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed);
    EXPECT_STREQ(lowpath::ui::free_mapping_name(c.driver, names(c.taken)).c_str(), c.proposed);
  }
  // Letters beyond ASCII are compared as they are.
  EXPECT_TRUE(lowpath::ui::name_taken("MIX", names({"mix"})));
  // The two names differ in their second byte only, and no case folding joins them.
  EXPECT_FALSE(lowpath::ui::name_taken("\xC3\x84", names({"\xC3\xA4"})));
  // Spaces are not trimmed, so a trailing one makes a different name.
  EXPECT_FALSE(lowpath::ui::name_taken("mix ", names({"mix"})));
}

// A name that shows nothing in a list names no device; the taken one found is
// the existing device's own spelling.
TEST(MappingRules, BlankNamesAndTheTakenName) {
  // A name is blank only if none of its characters shows. Whole characters decide, not bytes: the
  // dash in the last row begins with the same two bytes as one of the blanks above.
  const struct {
    const char* name;
    bool blank;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"\t \r\n", true},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\x83\xE2\x80\x8B", true},
      {" a ", false},
      {"\xC3\xA4", false},
      {"\xE2\x80\x94", false},  // an em dash shows
  };
  for (const auto& c : cases) EXPECT_EQ(lowpath::ui::blank_name(c.name), c.blank) << '"' << c.name << '"';
  const corekit::array<corekit::utf8_string> taken = names({"Box - my channel mapping", "Other"});
  const corekit::utf8_string* found = lowpath::ui::taken_name("BOX - MY CHANNEL MAPPING", taken);
  ASSERT_TRUE(found);
  EXPECT_STREQ(found->c_str(), "Box - my channel mapping");
  // Whole names are compared, so the beginning of a taken name is still free.
  EXPECT_FALSE(lowpath::ui::taken_name("Box", taken));
}

// The row tells only that there is a problem, not its text. Both marks share one pair of brackets,
// and without a name no space precedes them.
TEST(MappingRules, DriverRowsMarkThirtyTwoBitAndBrokenDrivers) {
  const struct {
    const char* name;
    lowpath::catalogue::DriverBitness bitness;
    const char* problem;
    const char* row;
  } cases[] = {
      {"Box", lowpath::catalogue::DriverBitness::x64, "", "Box"},
      {"Box", lowpath::catalogue::DriverBitness::x86, "", "Box (32-bit)"},
      {"Box", lowpath::catalogue::DriverBitness::x64, "Timeout", "Box (not working)"},
      {"Box", lowpath::catalogue::DriverBitness::x86, "Timeout", "Box (32-bit, not working)"},
      {"", lowpath::catalogue::DriverBitness::x86, "", "(32-bit)"},
  };
  for (const auto& c : cases) {
    lowpath::catalogue::AsioDriverInfo d;
    d.name = c.name;
    d.bitness = c.bitness;
    d.problem = c.problem;
    EXPECT_STREQ(lowpath::ui::driver_caption(d).c_str(), c.row);
  }
}

}  // namespace
