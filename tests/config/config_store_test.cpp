// The configuration store with the component's real records registered, and a
// probe record whose reader misbehaves on request.
#include "config/config_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "catalogue/buffer_choices.h"
#include "catalogue/playback_options.h"
#include "catalogue/record_guids.h"
#include "corekit/exceptions.h"
#include "peak_memory.h"
#include "test_streams.h"

namespace {

using namespace lowpath_test;
namespace guids = lowpath::catalogue::record_guids;

const Guid kProbe{0x5eed0001, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa}};
// No reader is registered for this GUID, so the store has to step over the record by its length.
const Guid kForeign{0xf0f0f0f0, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12}};

enum class ProbeMode { read_one, read_ten, throw_io_data_after_two, throw_not_found };

// The reader is one global object that the store calls, so a test steers it and reads its findings
// through this shared state. SetUp resets it, and the loops over rows do so again for each row.
struct ProbeState {
  ProbeMode mode = ProbeMode::read_one;
  int calls = 0;
  Bytes seen;
} g_probe;

// Registered like the component's own records; the store treats it the same.
class ProbeReader final : public lowpath::config::ConfigRecordReader {
 public:
  // The GUID given to the base class is the one that marks a record as meant for this reader.
  ProbeReader() : lowpath::config::ConfigRecordReader(kProbe) {}
  // The length that the store passes is ignored, so the probe can ask for more or less than the
  // record holds. That makes the store responsible for keeping the reader inside its record.
  void read_record(StreamReader& stream, size_t, AbortSignal& abort) override {
    ++g_probe.calls;
    uint8_t buffer[10] = {};
    switch (g_probe.mode) {
      case ProbeMode::read_one:
        stream.read_object(buffer, 1, &abort);
        // seen is set after the read has returned. If the read throws, seen stays empty, and
        // DamagedRecordIsSkippedAndTheNextStillLoads relies on that.
        g_probe.seen.assign(buffer, buffer + 1);
        break;
      case ProbeMode::read_ten:
        stream.read_object(buffer, 10, &abort);
        g_probe.seen.assign(buffer, buffer + 10);
        break;
      case ProbeMode::throw_io_data_after_two:
        stream.read_object(buffer, 2, &abort);
        // Two bytes are already taken when this is thrown, so the store has to find the next
        // record from a position inside this one.
        throw tunewright_io::exception_io_data();
      case ProbeMode::throw_not_found:
        throw exception_service_not_found();
    }
  }
} g_probe_reader;

// The records in the order they are saved: each newer one after those an
// older version knows.
const Bytes kNoBufferChoices = record(guids::kBufferChoices, {0, 0, 0, 0});
const Bytes kDefaultSave = record(guids::kChannelMappings, {0, 0, 0, 0}) + record(guids::kRealtimePriority, {0}) +
                           record(guids::kReleaseWhilePaused, {0}) + kNoBufferChoices;

// Answers the text of the exception, or an empty string when the load went through, so a row can
// state its expected result as plain text.
std::string load_error(const Bytes& bytes) {
  try {
    load(bytes);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool realtime() {
  return lowpath::catalogue::playback_options().realtime_priority;
}

void set_realtime(bool on) {
  lowpath::catalogue::PlaybackOptions options = lowpath::catalogue::playback_options();
  options.realtime_priority = on;
  lowpath::catalogue::set_playback_options(options);
}

class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    lowpath::catalogue::set_playback_options({});
    load(kDefaultSave);  // also empties the mapping list
    g_probe = ProbeState{};
  }
};

TEST_F(ConfigStore, DefaultStateSavesEachRecordOnce) {
  Bytes saved = save();
  EXPECT_EQ(saved.size(), 45u + 21 + 24);
  EXPECT_EQ(saved, kDefaultSave);
}

TEST_F(ConfigStore, SaveReadsBackToTheSameStateWithOrWithoutAForeignRecordInFront) {
  set_realtime(true);
  Bytes saved = save();
  for (const Bytes& stream : {saved, record(kForeign, {1, 2, 3, 4, 5}) + saved}) {
    set_realtime(false);
    load(stream);
    EXPECT_TRUE(realtime());
    EXPECT_EQ(save(), saved);
  }
}

// Each option's record sets that option and leaves the other as it was.
TEST_F(ConfigStore, OptionRecordPayloads) {
  using lowpath::catalogue::PlaybackOptions;
  struct Option {
    const char* name;
    Guid guid;
    bool PlaybackOptions::*option;
  } options[] = {
      {"realtime", guids::kRealtimePriority, &PlaybackOptions::realtime_priority},
      {"release while paused", guids::kReleaseWhilePaused, &PlaybackOptions::release_while_paused},
  };
  struct Row {
    const char* name;
    Bytes payload;
    bool before, after;
  } rows[] = {
      {"empty payload keeps off", {}, false, false},
      {"empty payload keeps on", {}, true, true},
      {"0 turns off", {0}, true, false},
      {"1 turns on", {1}, false, true},
      {"longer payload takes its first byte", {1, 0, 0}, false, true},
  };
  for (const Option& o : options) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(o.name) + ": " + r.name);
      PlaybackOptions before{.realtime_priority = !r.before, .release_while_paused = !r.before};
      before.*o.option = r.before;
      lowpath::catalogue::set_playback_options(before);
      g_probe = ProbeState{};
      // The probe behind it shows that the rest of the record was skipped exactly.
      load(record(o.guid, r.payload) + record(kProbe, {0xAB}));
      PlaybackOptions expected = before;
      expected.*o.option = r.after;
      const PlaybackOptions after = lowpath::catalogue::playback_options();
      EXPECT_EQ(after.realtime_priority, expected.realtime_priority);
      EXPECT_EQ(after.release_while_paused, expected.release_while_paused);
      EXPECT_EQ(g_probe.seen, Bytes{0xAB});
    }
  }
}

TEST_F(ConfigStore, LaterRecordOfTheSameGuidWins) {
  load(record(guids::kRealtimePriority, {1}) + record(guids::kRealtimePriority, {0}));
  EXPECT_FALSE(realtime());
  load(record(guids::kRealtimePriority, {0}) + record(guids::kRealtimePriority, {1}));
  EXPECT_TRUE(realtime());
}

TEST_F(ConfigStore, DamagedRecordIsSkippedAndTheNextStillLoads) {
  struct Row {
    const char* name;
    Guid guid;
    ProbeMode mode;
    Bytes payload;
  } rows[] = {
      {"reader fails half way", kProbe, ProbeMode::throw_io_data_after_two, {1, 2, 3, 4, 5, 6}},
      {"reader wants more than the record holds", kProbe, ProbeMode::read_ten, {1, 2, 3}},
      {"mapping list cut inside its count", guids::kChannelMappings, ProbeMode::read_one, {7, 7}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    set_realtime(false);
    g_probe = ProbeState{};
    g_probe.mode = r.mode;
    EXPECT_EQ(load_error(record(r.guid, r.payload) + record(guids::kRealtimePriority, {1})), "");
    EXPECT_TRUE(realtime());
    // The short reader never saw bytes of the next record.
    EXPECT_TRUE(g_probe.seen.empty());
  }
  EXPECT_EQ(save(), record(guids::kChannelMappings, {0, 0, 0, 0}) + record(guids::kRealtimePriority, {1}) +
                        record(guids::kReleaseWhilePaused, {0}) + kNoBufferChoices);
}

// A driver's buffer size reads back as stored; a record cut short leaves no
// choice at all, and the records after it still load.
TEST_F(ConfigStore, BufferChoicesReadBackAndADamagedOneLeavesNone) {
  const Guid a{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  const Guid b{0x0a0b0c0d, 0x0e0f, 0x1011, {8, 7, 6, 5, 4, 3, 2, 1}};
  lowpath::catalogue::set_buffer_choices({{a, 128}, {b, 2048}});
  Bytes saved = save();
  lowpath::catalogue::set_buffer_choices({});
  load(saved);
  EXPECT_EQ(lowpath::catalogue::chosen_buffer_frames(a), 128u);
  EXPECT_EQ(lowpath::catalogue::chosen_buffer_frames(b), 2048u);
  EXPECT_EQ(lowpath::catalogue::chosen_buffer_frames(Guid{}), 0u);
  EXPECT_EQ(save(), saved);

  Bytes two_claimed_one_there = {2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                 1, 2, 3, 4, 5,    6,    7,    8,    128,  0,    0,    0};
  EXPECT_EQ(load_error(record(guids::kBufferChoices, two_claimed_one_there) + record(guids::kRealtimePriority, {1})),
            "");
  EXPECT_TRUE(lowpath::catalogue::buffer_choices().empty());
  EXPECT_TRUE(realtime());
}

TEST_F(ConfigStore, OtherReaderFailuresReachTheHostAndStopTheLoad) {
  g_probe.mode = ProbeMode::throw_not_found;
  Bytes stream = record(guids::kRealtimePriority, {1}) + record(kProbe, {1}) + record(guids::kRealtimePriority, {0});
  EXPECT_EQ(load_error(stream), "Service not found");
  EXPECT_TRUE(realtime()) << "the record before the failure keeps its effect";
}

TEST_F(ConfigStore, WhereTheStreamEnds) {
  // Ten of the sixteen GUID bytes: a stream that ends here is taken as finished, without an error.
  // Once the GUID is whole, as in the next stream, a cut is an error.
  Bytes partial_guid(kDefaultSave.begin(), kDefaultSave.begin() + 10);
  Bytes guid_and_two_length_bytes(kDefaultSave.begin(), kDefaultSave.begin() + 18);
  Bytes unknown_too_long = record(kForeign, {});
  // Byte 16 is the lowest byte of the length. The record now claims 100 bytes, and three follow.
  unknown_too_long[16] = 100;
  unknown_too_long.insert(unknown_too_long.end(), {1, 2, 3});
  Bytes known_too_long = record(guids::kRealtimePriority, {1, 2, 3, 4, 5});
  // Four of the five payload bytes are cut off. The one that is left is enough for the switch, but
  // the record is still shorter than its length says, so the load must fail.
  known_too_long.resize(known_too_long.size() - 4);
  struct Row {
    const char* name;
    Bytes stream;
    const char* error;
  } rows[] = {
      {"empty stream", {}, ""},
      {"ends after a record", kDefaultSave, ""},
      {"ends inside a GUID", kDefaultSave + partial_guid, ""},
      {"ends two bytes into a length", kDefaultSave + guid_and_two_length_bytes,
       "Unsupported format or corrupted file"},
      {"unknown record longer than the stream", unknown_too_long, "Unsupported format or corrupted file"},
      {"known record longer than the stream", known_too_long, "Unsupported format or corrupted file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(load_error(r.stream), r.error);
  }
  // The rows compare only the text. This checks the type as well, as another exception would
  // escape and fail the test.
  try {
    load(guid_and_two_length_bytes);
    FAIL() << "no exception";
  } catch (const tunewright_io::exception_io_data_truncation&) {
  }
}

TEST_F(ConfigStore, AbortedSaveFailsWithUserAbort) {
  CollectingWriter writer;
  TestAbort abort;
  // The signal is set before the save starts, so not a single byte may reach the writer.
  abort.aborted = true;
  try {
    lowpath::config::save_configuration(writer, abort);
    FAIL() << "no exception";
  } catch (const tunewright_io::exception_aborted& e) {
    EXPECT_STREQ(e.what(), "User abort");
  }
  EXPECT_TRUE(writer.bytes.empty());
}

TEST(RecordBuffer, CapacityDoublesAndIsKeptAcrossRecords) {
  lowpath::config::RecordBuffer buffer;
  TestAbort abort;
  // Three bytes need a capacity of 4. Two more make five, which no longer fit, so it doubles to 8.
  buffer.write("abc", 3, &abort);
  EXPECT_EQ(buffer.capacity(), 4u);
  buffer.write("de", 2, &abort);
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), "abcde");
  // Clearing drops the content but not the memory, so the next record can be collected without a
  // new allocation.
  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.capacity(), 8u);
}

// The length is given apart from the bytes, so a test can build a text that claims more than it
// holds.
Bytes text_stream(uint32_t length, const std::string& bytes) {
  Bytes b;
  put_u32(b, length);
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

TEST(LengthPrefixedText, ReadsInGrowingPieces) {
  std::string long_with_zero(70000, 'y');
  // This zero lies past the first 65536 bytes, so it is met in the second piece.
  long_with_zero[66000] = '\0';
  struct Row {
    const char* name;
    std::string bytes;
    std::string expected;
    // The sizes of the reads that are expected, with the 4 bytes of the length first; an empty
    // list leaves them unchecked. The first piece is at most 65536 bytes, and the later ones fit a
    // limit equal to what has been read so far. For 196613 bytes that gives 65536, then 65536
    // again, and then the remaining 65541, as up to 131072 would be allowed.
    std::vector<size_t> reads;
  } rows[] = {
      {"empty", "", "", {}},
      {"short", "abc", "abc", {}},
      {"stops at a zero byte", std::string("ab\0cd", 5), "ab", {}},
      {"one piece at the limit", std::string(65536, 'x'), std::string(65536, 'x'), {4, 65536}},
      {"one byte over the limit", std::string(65537, 'x'), std::string(65537, 'x'), {4, 65536, 1}},
      {"three pieces", std::string(196613, 'z'), std::string(196613, 'z'), {4, 65536, 65536, 65541}},
      {"zero byte in a later piece", long_with_zero, std::string(66000, 'y'), {4, 65536, 4464}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LoggingReader reader(text_stream(static_cast<uint32_t>(r.bytes.size()), r.bytes));
    TestAbort abort;
    // Starts with a text, so the row with length 0 shows that an empty text replaces it too.
    corekit::utf8_string target("old");
    lowpath::config::read_text(reader, target, abort);
    EXPECT_EQ(std::string(target.c_str(), target.length()), r.expected);
    if (!r.reads.empty()) {
      EXPECT_EQ(reader.reads, r.reads);
    }
    // The whole text is consumed even when it is cut at a zero byte. Otherwise the next field
    // would be read from the middle of this one.
    EXPECT_EQ(reader.position(), 4 + r.bytes.size());
  }
}

TEST(LengthPrefixedText, WriteThenReadGivesTheText) {
  CollectingWriter writer;
  TestAbort abort;
  lowpath::config::write_text(writer, "Speakers", 8, abort);
  EXPECT_EQ(writer.bytes, text_stream(8, "Speakers"));
  LoggingReader reader(writer.bytes);
  corekit::utf8_string target;
  lowpath::config::read_text(reader, target, abort);
  EXPECT_EQ(target, "Speakers");
}

TEST(LengthPrefixedText, TruncatedTextFailsAndKeepsTheTarget) {
  // The three streams end in different places: inside a short text, inside the first piece of a
  // long one (65536 bytes asked for, 100 there), and inside the length itself.
  for (const Bytes& stream : {text_stream(10, "abc"), text_stream(70000, std::string(100, 'q')), Bytes{1, 0}}) {
    LoggingReader reader(stream);
    TestAbort abort;
    corekit::utf8_string target("kept");
    EXPECT_THROW(lowpath::config::read_text(reader, target, abort), tunewright_io::exception_io_data_truncation);
    // The text is replaced only once it has been read completely, so a failure leaves the old
    // value whole.
    EXPECT_EQ(target, "kept");
  }
}

TEST(LengthPrefixedText, HugeLengthInATinyStreamFailsWithoutTakingTheMemory) {
  // A peak does not go down again, so the difference also shows memory that was taken and freed
  // during the call.
  uint64_t peak_before = peak_memory_bytes();
  LoggingReader reader(text_stream(0xFFFFFFFF, "123456"));  // 10 bytes, claiming 4 GiB
  TestAbort abort;
  corekit::utf8_string target;
  EXPECT_THROW(lowpath::config::read_text(reader, target, abort), tunewright_io::exception_io_data_truncation);
  uint64_t peak_after = peak_memory_bytes();
  std::printf("peak memory before %.1f MiB, after %.1f MiB (a 4 GiB text length in a 10-byte stream)\n",
              peak_before / 1048576.0, peak_after / 1048576.0);
  // It gave up after the first 64 KiB piece.
  EXPECT_EQ(reader.reads, (std::vector<size_t>{4, 65536}));
  // 64 MiB leaves room for other allocations and is still far below the 4 GiB that the length
  // claims.
  EXPECT_LT(peak_after - peak_before, 64u << 20);
}

}  // namespace
