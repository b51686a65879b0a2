// The parse of the worker's driver list and what a failed enumeration leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue_platform.h"
#include "catalogue/driver_enumeration.h"
#include "catalogue_fixture.h"
#include "corekit/exceptions.h"
#include "driver_replies.h"

namespace {

using namespace lowpath_test;

// Installs the list sources for one scope. The destructor runs even when an ASSERT leaves the test
// early, so no source leaks into the next test.
struct SourceScope {
  explicit SourceScope(lowpath::catalogue::DriverListSource source64,
                       lowpath::catalogue::DriverListSource source32 = nullptr) {
    lowpath::catalogue::set_driver_list_source(source64, source32);
  }
  // Clears the source and does not bring back that of an enclosing scope. The channels source is
  // not covered, so tests that set one clear it themselves.
  ~SourceScope() { lowpath::catalogue::set_driver_list_source(nullptr); }
};

std::string g_reply;
// Starts at a value that is neither of the two flags expected below, so a source that was never
// called would be noticed.
uint32_t g_flag = 7;
// Records the flag it was asked with and gives the same payload whatever the flag says.
void reply_source(uint32_t flag, corekit::byte_buffer& reply) {
  g_flag = flag;
  reply.assign(g_reply.data(), g_reply.size());
}

// Covers how text ends and converts. Driver names are counted UTF-16 units, channel names are
// 32-byte fields of UTF-8, and in both a zero ends the text without moving the place where the
// next field starts.
TEST(DriverList, NamesAndChannelsAsTheReplyCarriesThem) {
  std::string zero_inside{'\0', '\0', '\0'};
  // The units with a zero inside are built with an explicit length of 5, or the literal would end
  // at "AB". D83D DE00 joins to U+1F600, which is F0 9F 98 80 in UTF-8; a lone D800 is encoded by
  // itself as ED A0 80 instead of being rejected. A channel name of 32 bytes without a zero is
  // taken whole.
  struct Row {
    const char* name;
    std::u16string units;
    std::string channel_name;  // 32 bytes as stored
    std::string driver_name, channel;
  } rows[] = {
      {"plain", u"Virtual", pad("Out 1"), "Virtual", "Out 1"},
      {"empty name", u"", pad(""), "", ""},
      {"zero unit ends the name", std::u16string(u"AB\0CD", 5), std::string(32, 'x'), "AB", std::string(32, 'x')},
      {"surrogate pair", u"\xD83D\xDE00", pad("\xC3\xA9"), "\xF0\x9F\x98\x80", "\xC3\xA9"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD800)), std::string(1, '\0') + std::string(31, 'y'),
       "\xED\xA0\x80", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The second channel shows that the parser moved on by the full field whatever the first one
    // contained. Bytes left over after the counted entries, here "extra", are ignored.
    std::string reply = u32(1) + driver_entry(kGuidA, r.units, {{18, r.channel_name}, {19, pad("Two")}}) + "extra";
    corekit::array<lowpath::catalogue::AsioDriverInfo> list =
        lowpath::catalogue::parse_driver_list(corekit::byte_buffer(reply.data(), reply.size()));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].guid, kGuidA);
    EXPECT_EQ(text(list[0].name), r.driver_name);
    ASSERT_EQ(list[0].channels.size(), 2u);
    EXPECT_EQ(list[0].channels[0].sample_type, 18u);
    EXPECT_EQ(text(list[0].channels[0].name), r.channel);
    EXPECT_EQ(list[0].channels[1].sample_type, 19u);
    EXPECT_EQ(text(list[0].channels[1].name), "Two");
  }
}

// The flag tells the worker whether to fetch channels; it does not filter the answer. Channels
// found in a reply are kept even when none were asked for.
TEST(DriverList, EnumerationAsksWithTheFlagAndGivesTheSameListEitherWay) {
  TestHost host;
  SourceScope scope(reply_source);
  g_reply = u32(2) + driver_entry(kGuidA, u"A", {}) + driver_entry(kGuidB, u"B", {{18, pad("L")}});
  for (bool with_channels : {false, true}) {
    corekit::array<lowpath::catalogue::AsioDriverInfo> list = lowpath::catalogue::enumerate_drivers(with_channels);
    EXPECT_EQ(g_flag, with_channels ? 1u : 0u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(text(list[0].name), "A");
    EXPECT_EQ(text(list[1].name), "B");
    EXPECT_EQ(list[1].channels.size(), 1u);
  }
  // A count of zero is a valid empty list and writes no console line, unlike the empty payload in
  // the next test, which lacks even the count.
  g_reply = u32(0);
  EXPECT_TRUE(lowpath::catalogue::enumerate_drivers(false).empty());
  EXPECT_TRUE(host.lines().empty());
}

// A reply is taken whole or not at all: entries read before the damage are dropped too, and huge
// counts must end in the same error as a plain cut.
TEST(DriverList, ShortReplyGivesNoDriverAtAllAndOneConsoleLine) {
  const std::string two = driver_entry(kGuidA, u"A", {{18, pad("L")}}) + driver_entry(kGuidB, u"B", {});
  // 106 bytes: 16 for the GUID, 4 for the count, 10 for five units, 4 for the channel count and 72
  // for two channels. Cutting 10 off the end lands inside the last channel's name; keeping 22
  // leaves one unit of the five.
  const std::string third = driver_entry(kGuidC, u"Third", {{18, pad("L")}, {18, pad("R")}});
  struct Row {
    const char* name;
    std::string reply;
  } rows[] = {
      {"ends inside the third entry's channels", u32(3) + two + third.substr(0, third.size() - 10)},
      {"ends inside the third entry's name", u32(3) + two + third.substr(0, 22)},
      {"count claims four billion drivers", u32(0xFFFFFFFF) + two},
      {"name claims four billion units", u32(1) + std::string(16, 'g') + u32(0xFFFFFFFF) + "abcd"},
      {"channel count claims four billion", u32(1) + std::string(16, 'g') + u32(0) + u32(0xFFFFFFFF) + u32(18)},
      {"empty payload", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new host for each row, so that the comparison below means exactly one line for this reply.
    TestHost host;
    SourceScope scope(reply_source);
    g_reply = r.reply;
    EXPECT_TRUE(lowpath::catalogue::enumerate_drivers(true).empty());
    EXPECT_EQ(host.lines(),
              std::vector<std::string>{"ASIO driver enumeration failure: Unsupported format or corrupted file"});
  }
}

// The worker that loads every driver dies; the names come from one that loads
// none, each driver's channels from a worker of its own.
std::vector<uint32_t> g_flags;
// Counts calls, not drivers: one call covers a whole batch.
size_t g_channel_calls = 0;
// Fails when asked for channels and serves g_reply when asked for names. The flag is recorded
// before the throw, so g_flags shows the failed request as well as the retry.
void dying_for_channels(uint32_t flag, corekit::byte_buffer& reply) {
  g_flags.push_back(flag);
  if (flag == 1) throw tunewright_io::exception_io_no_data();
  reply_source(flag, reply);
}
// Fills one result slot per driver, in the order of the drivers array, and checks what it was
// asked for.
void each_alone(const lowpath::catalogue::DriverBitness* views, const Guid* drivers, size_t count,
                lowpath::catalogue::ListingReply* out) {
  ++g_channel_calls;
  // ASSERT_EQ returns from this function on failure, so the fixed slots 0 to 2 are written only
  // when the caller has provided three.
  ASSERT_EQ(count, 3u);
  for (size_t k = 0; k < count; ++k) EXPECT_EQ(views[k], lowpath::catalogue::DriverBitness::x64);
  EXPECT_EQ(drivers[1], kGuidB);
  // A: listed with its channel; B: its worker hung; C: would not open.
  std::string a = u32(3) + driver_entry(kGuidA, u"A", {{18, pad("L")}}) + driver_entry(kGuidB, u"B", {}) +
                  driver_entry(kGuidC, u"C", {});
  out[0].listed = true;
  out[0].reply.assign(a.data(), a.size());
  // Only the reason is set; the slot has no reply to parse.
  out[1].failure = "Timeout";
  std::string c = u32(1) + driver_entry(kGuidC, u"C", {});
  // Listed and failed at once: the reply names the driver, without channels, and the failure says
  // why there are none.
  out[2].listed = true;
  out[2].reply.assign(c.data(), c.size());
  out[2].failure = "The ASIO driver \"C\" failed to start";
}

// Follows the whole fallback: the request with channels fails, the names come from a second
// request, and one batch then asks for the channels driver by driver.
TEST(DriverList, ADriverThatTakesTheWorkerDownLeavesTheOthersTheirChannels) {
  TestHost host;
  SourceScope scope(dying_for_channels);
  lowpath::catalogue::set_driver_channels_source(each_alone);
  // The names-only list carries a channel of type 3 for A. It must be replaced by the type 18 one
  // from A's own worker, which the check on sample_type tells apart.
  g_reply = u32(3) + driver_entry(kGuidA, u"A", {{3, pad("stale")}}) + driver_entry(kGuidB, u"B", {}) +
            driver_entry(kGuidC, u"C", {});
  g_flags.clear();
  g_channel_calls = 0;
  corekit::array<lowpath::catalogue::AsioDriverInfo> list = lowpath::catalogue::enumerate_drivers(true);
  // The request with channels comes first, then exactly one for the names.
  EXPECT_EQ(g_flags, (std::vector<uint32_t>{1, 0}));
  ASSERT_EQ(list.size(), 3u);
  ASSERT_EQ(list[0].channels.size(), 1u);
  EXPECT_EQ(list[0].channels[0].sample_type, 18u) << "not the channels of the names-only list";
  EXPECT_TRUE(list[1].channels.empty());
  EXPECT_TRUE(list[2].channels.empty());
  // Each says why, for the dialogs to show.
  EXPECT_EQ(text(list[0].problem), "");
  EXPECT_EQ(text(list[1].problem), "Timeout");
  EXPECT_EQ(text(list[2].problem), "The ASIO driver \"C\" failed to start");
  // One line for the failed listing, then one for each driver left without channels, in list
  // order. A recovered its channels and gets none.
  EXPECT_EQ(host.lines(), (std::vector<std::string>{
                              "ASIO driver enumeration failure: The process receiving or sending data has terminated",
                              "ASIO driver enumeration failure: listing \"B\" without channels: Timeout",
                              "ASIO driver enumeration failure: listing \"C\" without channels: The ASIO driver "
                              "\"C\" failed to start",
                          }));

  // The good path is one request; without channels there is no fallback.
  g_flags.clear();
  SourceScope good(reply_source);
  // B and C have no channels in this reply either, yet they are not opened alone: a listing that
  // succeeds does not start the fallback. The call count below confirms it.
  EXPECT_EQ(lowpath::catalogue::enumerate_drivers(true).size(), 3u);
  SourceScope dying(dying_for_channels);
  EXPECT_EQ(lowpath::catalogue::enumerate_drivers(false).size(), 3u);
  // reply_source does not write to g_flags, so the single 0 comes from the second call: without
  // channels the worker is asked once and does not die.
  EXPECT_EQ(g_flags, (std::vector<uint32_t>{0}));
  EXPECT_EQ(g_channel_calls, 1u);
  // The scopes above reset the list source only.
  lowpath::catalogue::set_driver_channels_source(nullptr);
}

// A listing with channels whose worker gave some drivers none and did not say
// why: each of those alone, in a worker of its view, gives its channels or the
// reason; the others are left as they are, and no console line is written,
// since the listing's worker wrote one.
std::vector<Guid> g_explained;
// Runs parallel to g_explained: entry k is the view in which driver k was to be opened.
std::vector<lowpath::catalogue::DriverBitness> g_explained_views;
// Gives three kinds of answer: A a channel, B a reason, and the rest neither, which means a driver
// that opens well but has no channels. The entries carry an empty name, so the GUID is what
// identifies them.
void explain_alone(const lowpath::catalogue::DriverBitness* views, const Guid* drivers, size_t count,
                   lowpath::catalogue::ListingReply* out) {
  for (size_t k = 0; k < count; ++k) {
    g_explained.push_back(drivers[k]);
    g_explained_views.push_back(views[k]);
    std::string one = u32(1) + driver_entry(drivers[k], u"", {});
    if (drivers[k] == kGuidA) one = u32(1) + driver_entry(kGuidA, u"", {{18, pad("L")}});
    out[k].listed = true;
    out[k].reply.assign(one.data(), one.size());
    if (drivers[k] == kGuidB) out[k].failure = "The ASIO driver \"B\" failed to start";
  }
}

// Drivers are picked when they have neither channels nor a problem. Of the five, D is skipped for
// its two channels and E for its problem, which leaves A, B and C.
TEST(DriverList, DriversListedWithoutChannelsAreOpenedAloneToSayWhy) {
  TestHost host;
  lowpath::catalogue::set_driver_channels_source(explain_alone);
  const Guid d{0xdddd0004, 0, 0, {4}}, e{0xeeee0005, 0, 0, {5}};
  std::string reply = u32(4) + driver_entry(kGuidA, u"A", {}) + driver_entry(kGuidB, u"B", {}) +
                      driver_entry(d, u"D", {{18, pad("L")}, {18, pad("R")}}) + driver_entry(e, u"E", {});
  std::string reply32 = u32(1) + driver_entry(kGuidC, u"C", {});
  corekit::array<lowpath::catalogue::AsioDriverInfo> list =
      lowpath::catalogue::parse_driver_list(corekit::byte_buffer(reply.data(), reply.size()));
  corekit::array<lowpath::catalogue::AsioDriverInfo> list32 =
      lowpath::catalogue::parse_driver_list(corekit::byte_buffer(reply32.data(), reply32.size()));
  // The parser gets bytes alone and cannot know which view they came from, so the view is set here
  // by hand. It decides which worker opens the driver.
  list32[0].bitness = lowpath::catalogue::DriverBitness::x86;
  list.push_back(list32[0]);
  list[3].problem = "Timeout";  // already explained
  g_explained.clear();
  g_explained_views.clear();
  lowpath::catalogue::explain_drivers_without_channels(list);
  lowpath::catalogue::set_driver_channels_source(nullptr);
  // One flat list over both views, in list order, with the skipped drivers absent rather than
  // passed as blanks.
  EXPECT_EQ(g_explained, (std::vector<Guid>{kGuidA, kGuidB, kGuidC}));
  EXPECT_EQ(g_explained_views, (std::vector<lowpath::catalogue::DriverBitness>{
                                   lowpath::catalogue::DriverBitness::x64, lowpath::catalogue::DriverBitness::x64,
                                   lowpath::catalogue::DriverBitness::x86}));
  EXPECT_EQ(list[0].channels.size(), 1u) << "A has its channels after all";
  EXPECT_EQ(text(list[0].problem), "");
  EXPECT_EQ(text(list[1].problem), "The ASIO driver \"B\" failed to start");
  EXPECT_EQ(list[2].channels.size(), 2u);
  EXPECT_EQ(text(list[3].problem), "Timeout");
  EXPECT_TRUE(list[4].channels.empty()) << "C has no outputs";
  EXPECT_EQ(text(list[4].problem), "");
  EXPECT_TRUE(host.lines().empty());
}

// Both registry views, each with a list of its own.
std::string g_reply32;
// Kept apart from g_flag so that a test can check that the 32-bit view was asked too, and with
// which flag.
std::vector<uint32_t> g_flags32;
void reply32_source(uint32_t flag, corekit::byte_buffer& reply) {
  g_flags32.push_back(flag);
  reply.assign(g_reply32.data(), g_reply32.size());
}
// Fails whatever the flag, so asking again for the names alone cannot help. The text differs from
// that of missing64_source, which shows whose error reached the console.
void missing32_source(uint32_t, corekit::byte_buffer&) {
  throw tunewright_io::exception_io("Could not start the worker process - File not found.");
}
void missing64_source(uint32_t, corekit::byte_buffer&) {
  throw tunewright_io::exception_io("Could not start the worker process - Access denied.");
}
using lowpath::catalogue::DriverBitness;

// One expected driver: the fields that the merge of the two views decides.
struct Listed {
  const char* name;
  Guid guid;
  lowpath::catalogue::DriverBitness bitness;
};

// The size check guards the indexing below. It returns from this helper only, so a calling test
// carries on after a mismatch.
void expect_list(const corekit::array<lowpath::catalogue::AsioDriverInfo>& list, const std::vector<Listed>& expected) {
  ASSERT_EQ(list.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(text(list[k].name), expected[k].name);
    EXPECT_EQ(list[k].guid, expected[k].guid);
    EXPECT_EQ(list[k].bitness, expected[k].bitness);
  }
}

// The exact name is the merge key, not the GUID. 64-bit drivers keep their order and come first,
// followed by the 32-bit ones whose names are not taken yet.
TEST(DriverList, BothViewsMergeByNameWithTheSixtyFourBitDriversFirst) {
  // A different GUID under the name "B": the entry must still be dropped, since the name is
  // already there.
  const Guid b32{0xbbbb0032, 0, 0, {3, 2}};
  const Guid d{0xdddd0004, 0, 0, {4}};
  // In the first row A, B meets C, B, a: the second B goes, while "a" stays because it differs
  // from "A" in case, giving A, B, C, a. In the last row the same GUID appears twice and both
  // entries stay, because their names differ.
  struct Row {
    const char* what;
    std::string x64, x86;
    std::vector<Listed> expected;
  } rows[] = {
      {"a name in both views is the 64-bit driver; names differing in case are two",
       u32(2) + driver_entry(kGuidA, u"A", {}) + driver_entry(kGuidB, u"B", {{18, pad("L")}}),
       u32(3) + driver_entry(kGuidC, u"C", {}) + driver_entry(b32, u"B", {}) + driver_entry(d, u"a", {}),
       {{"A", kGuidA, lowpath::catalogue::DriverBitness::x64},
        {"B", kGuidB, lowpath::catalogue::DriverBitness::x64},
        {"C", kGuidC, lowpath::catalogue::DriverBitness::x86},
        {"a", d, lowpath::catalogue::DriverBitness::x86}}},
      {"only 32-bit drivers",
       u32(0),
       u32(2) + driver_entry(kGuidC, u"C", {}) + driver_entry(kGuidA, u"A", {}),
       {{"C", kGuidC, lowpath::catalogue::DriverBitness::x86}, {"A", kGuidA, lowpath::catalogue::DriverBitness::x86}}},
      {"one class registered under two names: two drivers",
       u32(1) + driver_entry(kGuidA, u"A", {}),
       u32(1) + driver_entry(kGuidA, u"A 32", {}),
       {{"A", kGuidA, lowpath::catalogue::DriverBitness::x64},
        {"A 32", kGuidA, lowpath::catalogue::DriverBitness::x86}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TestHost host;
    SourceScope scope(reply_source, reply32_source);
    g_reply = r.x64;
    g_reply32 = r.x86;
    for (bool with_channels : {false, true}) {
      // Cleared for each pass, so the comparison also proves that the view was asked just once.
      g_flags32.clear();
      expect_list(lowpath::catalogue::enumerate_drivers(with_channels), r.expected);
      EXPECT_EQ(g_flags32, std::vector<uint32_t>{with_channels ? 1u : 0u}) << "both views are asked alike";
    }
    EXPECT_TRUE(host.lines().empty());
  }
}

// A failure in one view costs only that view's drivers. The console line says which it was: the
// 32-bit view has a prefix, the other does not.
TEST(DriverList, AViewThatCannotBeListedLeavesTheOtherAndSaysWhy) {
  g_reply = u32(1) + driver_entry(kGuidA, u"A", {});
  g_reply32 = u32(1) + driver_entry(kGuidC, u"C", {});
  struct Row {
    const char* what;
    lowpath::catalogue::DriverListSource x64, x86;
    std::vector<Listed> expected;
    std::string line;
  } rows[] = {
      {"no 32-bit worker",
       reply_source,
       missing32_source,
       {{"A", kGuidA, lowpath::catalogue::DriverBitness::x64}},
       "32-bit ASIO driver enumeration failure: Could not start the worker process - File not found."},
      {"no 64-bit worker",
       missing64_source,
       reply32_source,
       {{"C", kGuidC, lowpath::catalogue::DriverBitness::x86}},
       "ASIO driver enumeration failure: Could not start the worker process - Access denied."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // With channels, a failed listing is followed by a request for the names, which fails here as
    // well. The host is new in each pass, so a second report would show up as a second line.
    for (bool with_channels : {false, true}) {
      TestHost host;
      SourceScope scope(r.x64, r.x86);
      expect_list(lowpath::catalogue::enumerate_drivers(with_channels), r.expected);
      EXPECT_EQ(host.lines(), std::vector<std::string>{r.line}) << "one line, also when the names are tried again";
    }
  }
  // With both views failing the list is empty and each view reports for itself, which makes two
  // lines.
  TestHost host;
  SourceScope scope(missing64_source, missing32_source);
  EXPECT_TRUE(lowpath::catalogue::enumerate_drivers(false).empty());
  EXPECT_EQ(host.lines().size(), 2u);
}

// Drivers that take the workers of both views down: the names come again
// from each view, and every driver's channels from a worker of its own view,
// all in one go, so that the user waits once.
void dying32_for_channels(uint32_t flag, corekit::byte_buffer& reply) {
  // Throws before reply32_source runs, so g_flags32 does not see the failed request.
  if (flag == 1) throw tunewright_io::exception_io_no_data();
  reply32_source(flag, reply);
}
// One inner list for each call, so the outer size shows how many batches were made.
std::vector<std::vector<lowpath::catalogue::DriverBitness>> g_alone_views;
// Gives the driver at position k a list of k + 1 channels, so channels assigned to the wrong
// driver would show in the counts.
void each_of_both_alone(const lowpath::catalogue::DriverBitness* views, const Guid* drivers, size_t count,
                        lowpath::catalogue::ListingReply* out) {
  // Copies the views, since the array belongs to the caller.
  g_alone_views.emplace_back(views, views + count);
  for (size_t k = 0; k < count; ++k) {
    std::string one =
        u32(1) + driver_entry(drivers[k], u"", std::vector<std::pair<uint32_t, std::string>>(k + 1, {18, pad("x")}));
    out[k].listed = true;
    out[k].reply.assign(one.data(), one.size());
  }
}

// Both views fall back to names, but the merge comes before the channels are asked for, so a
// single batch covers the drivers of both views.
TEST(DriverList, DriversThatTakeTheWorkersOfBothViewsDownAreListedByWorkersOfTheirOwnAllAtOnce) {
  TestHost host;
  SourceScope scope(dying_for_channels, dying32_for_channels);
  lowpath::catalogue::set_driver_channels_source(each_of_both_alone);
  g_reply = u32(2) + driver_entry(kGuidA, u"A", {}) + driver_entry(kGuidB, u"B", {});
  g_reply32 = u32(1) + driver_entry(kGuidC, u"C", {});
  g_alone_views.clear();
  corekit::array<lowpath::catalogue::AsioDriverInfo> list = lowpath::catalogue::enumerate_drivers(true);
  // Cleared before the checks, so that a failing one cannot leave the source installed.
  lowpath::catalogue::set_driver_channels_source(nullptr);
  expect_list(list, {{"A", kGuidA, lowpath::catalogue::DriverBitness::x64},
                     {"B", kGuidB, lowpath::catalogue::DriverBitness::x64},
                     {"C", kGuidC, lowpath::catalogue::DriverBitness::x86}});
  // Expects 1, 2 and 3 channels for A, B and C, matching their places in the batch.
  for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].channels.size(), k + 1) << "driver " << k;
  // One inner list means one call; two would mean that the views were handled one after the other.
  EXPECT_EQ(g_alone_views, (std::vector<std::vector<lowpath::catalogue::DriverBitness>>{
                               {lowpath::catalogue::DriverBitness::x64, lowpath::catalogue::DriverBitness::x64,
                                lowpath::catalogue::DriverBitness::x86}}));
  // One line per view for the failed listing and none per driver, as each of them got its channels
  // in the end.
  EXPECT_EQ(host.lines(), (std::vector<std::string>{
                              "ASIO driver enumeration failure: The process receiving or sending data has terminated",
                              "32-bit ASIO driver enumeration failure: The process receiving or sending data has "
                              "terminated"}));
}

// driver_bitness answers from what the last enumeration found: GUID and name together decide
// first, then the GUID alone, and a GUID that is not listed counts as 64-bit.
TEST(DriverList, TheLatestEnumerationSaysWhichWorkerPlaysEachDriver) {
  TestHost host;
  const Guid gone{0x0dead, 0, 0, {}};
  SourceScope scope(reply_source, reply32_source);
  // Merged, this gives A and B as 64-bit, then "A 32" and C as 32-bit. The 32-bit B is dropped,
  // and kGuidA stands in the list twice.
  g_reply = u32(2) + driver_entry(kGuidA, u"A", {}) + driver_entry(kGuidB, u"B", {});
  g_reply32 =
      u32(3) + driver_entry(kGuidA, u"A 32", {}) + driver_entry(kGuidB, u"B", {}) + driver_entry(kGuidC, u"C", {});
  lowpath::catalogue::enumerate_drivers(false);
  // "Old C" matches no name, so its GUID decides. An empty name with kGuidA takes the first entry
  // with that GUID, the 64-bit one. In the last row the name "C" is listed as 32-bit, but a name
  // without its GUID does not count.
  struct Row {
    const char* what;
    Guid guid;
    const char* name;
    lowpath::catalogue::DriverBitness bitness;
  } rows[] = {
      {"only in the 32-bit view", kGuidC, "C", lowpath::catalogue::DriverBitness::x86},
      {"only in the 32-bit view, under a name it no longer has", kGuidC, "Old C",
       lowpath::catalogue::DriverBitness::x86},
      {"in both views", kGuidB, "B", lowpath::catalogue::DriverBitness::x64},
      {"one class, the 32-bit name", kGuidA, "A 32", lowpath::catalogue::DriverBitness::x86},
      {"one class, the 64-bit name", kGuidA, "A", lowpath::catalogue::DriverBitness::x64},
      {"one class, no name: the first listed", kGuidA, "", lowpath::catalogue::DriverBitness::x64},
      {"not listed", gone, "C", lowpath::catalogue::DriverBitness::x64},
  };
  for (const Row& r : rows) EXPECT_EQ(lowpath::catalogue::driver_bitness(r.guid, r.name), r.bitness) << r.what;

  // Registered anew in the 64-bit view only: the next enumeration decides.
  g_reply32 = u32(0);
  g_reply = u32(1) + driver_entry(kGuidC, u"C", {});
  // Replaces the earlier result instead of adding to it, so kGuidC changes from 32-bit to 64-bit.
  lowpath::catalogue::enumerate_drivers(false);
  EXPECT_EQ(lowpath::catalogue::driver_bitness(kGuidC, "C"), lowpath::catalogue::DriverBitness::x64);
}

}  // namespace
