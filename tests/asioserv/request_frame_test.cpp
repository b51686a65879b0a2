// Request framing and the payload checks made before a request runs, and the
// driver list reply's byte layout.
#include "asioserv/request_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "asioserv/driver_list.h"

namespace {

using namespace asioserv;

// Checks the byte-level functions directly, with no process or driver: a request's 12-byte header
// is parsed, its length is judged by command and capped for reading, and replies and driver lists
// are encoded. The tests share no state and can run in any order. Expected bytes are written out
// by hand, so a change of layout fails here even if encoder and decoder change together.
TEST(RequestFrame, HeaderFieldsAreLittleEndian) {
  const uint8_t bytes[12] = {1, 0, 0, 0, 10, 0, 0, 0, 0x10, 0x27, 0, 0x80};
  RequestHeader h = parse_request_header(bytes);
  EXPECT_EQ(h.no_reply, 1u);
  EXPECT_FALSE(h.wants_reply());
  EXPECT_EQ(h.command, 10u);
  EXPECT_EQ(h.length, 0x80002710u);
}

TEST(RequestFrame, PayloadLengthsAreCheckedPerCommand) {
  struct Row {
    uint32_t command;
    uint32_t length;
    // The size of one frame of the stream, or 0 when there is none. It matters for command 10
    // alone in these rows: 48 bytes are three frames of 16, while 40 would be two and a half.
    size_t frame_bytes;
    const char* error;  // empty: accepted
  } rows[] = {
      {1, 0, 0, ""},
      {1, 4, 0, "Ping: a payload of 4 bytes, expected none"},
      {2, 4, 0, ""},
      {2, 0, 0, "ListDrivers: a payload of 0 bytes, expected 4"},
      {3, 16, 0, ""},
      {4, 15, 0, "OpenDriver: a payload of 15 bytes, expected 16 (a driver GUID)"},
      {5, 1, 0, "GetChannelCount: a payload of 1 bytes, expected none"},
      {6, 8, 0, "SetVolume: a payload of 8 bytes, expected 4"},
      {7, 12, 0, ""},
      {7, 8, 0, "ConfigureStream: a payload of 8 bytes, expected 12 or more, a multiple of 4 (rate, frames, channels)"},
      {7, 14, 0,
       "ConfigureStream: a payload of 14 bytes, expected 12 or more, a multiple of 4 (rate, frames, channels)"},
      {8, 4, 0, ""},
      {9, 0, 0, ""},
      {10, 48, 16, ""},
      {10, 40, 16, "WriteSamples: a payload of 40 bytes, expected a multiple of 16 (whole frames)"},
      {10, 40, 0, ""},  // without a stream the missing stream is reported instead
      {11, 0, 0, ""},
      {12, 2, 0, "Stop: a payload of 2 bytes, expected none"},
      {13, 0, 0, ""},
      {14, 0, 0, ""},
      {0, 0, 0, "Unknown command 0"},
      {15, 4, 0, "Unknown command 15"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(check_payload_length(r.command, r.length, r.frame_bytes), r.error) << r.command << " " << r.length;
}

TEST(RequestFrame, OnlySamplesMayExceedTheSmallLimit) {
  // Command 10 gets its full 16 MiB, while the same length under command 7, or under the unknown
  // 99, is cut to the small limit.
  EXPECT_EQ(payload_read_limit(10, 1 << 24), size_t{1} << 24);
  EXPECT_EQ(payload_read_limit(10, 0), 0u);
  EXPECT_EQ(payload_read_limit(7, 1 << 24), small_payload_limit);
  EXPECT_EQ(payload_read_limit(99, 1 << 24), small_payload_limit);
}

TEST(RequestFrame, ReplyIsStatusLengthPayload) {
  // The expected strings give their length explicitly, because a literal with zero bytes in it
  // would otherwise end at the first one.
  std::vector<uint8_t> r = reply_frame(false, "no", 2);
  EXPECT_EQ(std::string(r.begin(), r.end()), std::string("\0\0\0\0\2\0\0\0no", 10));
  r = reply_frame(true, nullptr, 0);
  EXPECT_EQ(std::string(r.begin(), r.end()), std::string("\1\0\0\0\0\0\0\0", 8));
}

TEST(DriverList, LayoutIsGuidNameUnitsThenChannels) {
  ListedDriver d;
  for (int i = 0; i < 16; ++i) d.guid[i] = static_cast<uint8_t>(i);
  // The second character lies outside the 16-bit range and becomes the pair D83D DE00, so the name
  // counts as 3 units, not 2 characters, and takes 6 bytes.
  d.name = u"A\U0001F600";
  d.channels.push_back({18, "L"});
  d.channels.push_back({19, std::string(40, 'x')});  // cut at 32 bytes, no terminator
  std::vector<uint8_t> bytes = encode_driver_list({d, ListedDriver{}});
  std::string expected("\2\0\0\0", 4);
  for (int i = 0; i < 16; ++i) expected += static_cast<char>(i);
  expected += std::string("\3\0\0\0A\0\x3D\xD8\x00\xDE", 10);
  // Two channels follow, each a 4-byte type and a name field of 32 bytes: 18 is 0x12, and the
  // one-letter name is padded with 31 zeros.
  expected += std::string("\2\0\0\0\x12\0\0\0L", 9) + std::string(31, '\0');
  expected += std::string("\x13\0\0\0", 4) + std::string(32, 'x');
  expected += std::string(16, '\0') + std::string(8, '\0');  // an empty driver: GUID, L = 0, C = 0
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

}  // namespace
