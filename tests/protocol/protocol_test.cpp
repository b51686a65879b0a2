// The worker protocol as both sides use it: request framing and the payload
// checks made before a request runs, the reply frame, every payload built by
// one side and parsed by the other to the same values, and the driver list's
// byte layout, cut anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/driver_list.h"
#include "protocol/frames.h"

namespace {

using namespace protocol;

TEST(RequestFrame, HeaderFieldsAreLittleEndian) {
  const uint8_t bytes[12] = {1, 0, 0, 0, 10, 0, 0, 0, 0x10, 0x27, 0, 0x80};
  RequestHeader h = parse_request_header(bytes);
  EXPECT_EQ(h.no_reply, 1u);
  EXPECT_FALSE(h.wants_reply());
  EXPECT_EQ(h.command, 10u);
  EXPECT_EQ(h.length, 0x80002710u);
  uint8_t again[12];
  store_request_header(again, h);
  EXPECT_EQ(std::memcmp(again, bytes, 12), 0);
}

TEST(RequestFrame, PayloadLengthsAreCheckedPerCommand) {
  struct Row {
    uint32_t command;
    uint32_t length;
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
      {15, 0, 0, ""},
      {15, 4, 0, "OfferSharedStream: a payload of 4 bytes, expected none"},
      {16, 16, 0, ""},
      {16, 8, 0, "AttachSharedStream: a payload of 8 bytes, expected 16 (a section handle and its size)"},
      {17, 4, 0, "ReleaseDriver: a payload of 4 bytes, expected none"},
      {18, 4, 0, "Unknown command 18"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(check_payload_length(r.command, r.length, r.frame_bytes), r.error) << r.command << " " << r.length;
}

TEST(RequestFrame, ReplyIsStatusLengthPayload) {
  std::vector<uint8_t> r = reply_frame(false, "no", 2);
  EXPECT_EQ(std::string(r.begin(), r.end()), std::string("\0\0\0\0\2\0\0\0no", 10));
  r = reply_frame(true, nullptr, 0);
  EXPECT_EQ(std::string(r.begin(), r.end()), std::string("\1\0\0\0\0\0\0\0", 8));
  ReplyHeader h = parse_reply_header(reply_frame(true, "abc", 3).data());
  EXPECT_EQ(h.status, 1u);
  EXPECT_EQ(h.length, 3u);
}

TEST(Commands, NamesComeFromTheOneList) {
  const char* names[] = {"Ping",
                         "ListDrivers",
                         "ShowControlPanel",
                         "OpenDriver",
                         "GetChannelCount",
                         "SetVolume",
                         "ConfigureStream",
                         "SetupTestSignal",
                         "GetFreeFrames",
                         "WriteSamples",
                         "Start",
                         "Stop",
                         "GetQueuedFrames",
                         "Flush",
                         "OfferSharedStream",
                         "AttachSharedStream",
                         "ReleaseDriver"};
  for (uint32_t n = 1; n <= 17; ++n) EXPECT_STREQ(command_name(n), names[n - 1]) << n;
  EXPECT_EQ(command_name(0), nullptr);
  EXPECT_EQ(command_name(18), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(WorkerCommand::Flush), 14u);
}

TEST(Payloads, WhatOneSideBuildsTheOtherParses) {
  StreamConfig c{44100, 22050, {5, 0, 63, 1}};
  std::vector<uint8_t> bytes = encode_stream_config(c);
  ASSERT_EQ(bytes.size(), 4u * 6);
  EXPECT_EQ(check_payload_length(7, static_cast<uint32_t>(bytes.size()), 0), "");
  StreamConfig back = parse_stream_config(bytes.data(), bytes.size());
  EXPECT_EQ(back.rate, c.rate);
  EXPECT_EQ(back.frames, c.frames);
  EXPECT_EQ(back.channels, c.channels);

  for (uint32_t v : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> b = encode_u32(v);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(load_u32(b.data()), v);
  }
  for (uint64_t v : {uint64_t{0}, uint64_t{0x0102030405060708}, ~uint64_t{0}}) {
    std::vector<uint8_t> b = encode_u64(v);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(load_u64(b.data()), v);
  }
  std::vector<uint8_t> gain = encode_gain(0.17782794f);
  EXPECT_EQ(std::string(gain.begin(), gain.end()), std::string("\x87\x18\x36\x3e", 4));
  EXPECT_EQ(load_f32(gain.data()), 0.17782794f);
}

TEST(DriverList, LayoutIsGuidNameUnitsThenChannels) {
  ListedDriver d;
  for (int i = 0; i < 16; ++i) d.guid[i] = static_cast<uint8_t>(i);
  d.name = u"A\U0001F600";
  d.channels.push_back({18, "L"});
  d.channels.push_back({19, std::string(40, 'x')});  // cut at 32 bytes, no terminator
  std::vector<uint8_t> bytes = encode_driver_list({d, ListedDriver{}});
  std::string expected("\2\0\0\0", 4);
  for (int i = 0; i < 16; ++i) expected += static_cast<char>(i);
  expected += std::string("\3\0\0\0A\0\x3D\xD8\x00\xDE", 10);
  expected += std::string("\2\0\0\0\x12\0\0\0L", 9) + std::string(31, '\0');
  expected += std::string("\x13\0\0\0", 4) + std::string(32, 'x');
  expected += std::string(16, '\0') + std::string(8, '\0');  // an empty driver: GUID, L = 0, C = 0
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST(DriverList, DecodesWhatWasEncodedAndRefusesEveryCut) {
  ListedDriver a, b;
  for (int i = 0; i < 16; ++i) a.guid[i] = static_cast<uint8_t>(0xA0 + i);
  a.name = u"Card \u00e9\U0001F600";
  a.channels = {{18, "Out 1"}, {19, std::string(32, 'y')}, {20, ""}};
  b.name = u"Second";
  std::vector<uint8_t> bytes = encode_driver_list({a, b});
  std::vector<ListedDriver> back = decode_driver_list(bytes.data(), bytes.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::memcmp(back[0].guid, a.guid, 16), 0);
  EXPECT_EQ(back[0].name, a.name);
  ASSERT_EQ(back[0].channels.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(back[0].channels[c].sample_type, a.channels[c].sample_type);
    EXPECT_EQ(back[0].channels[c].name, a.channels[c].name);
  }
  EXPECT_EQ(back[1].name, b.name);
  EXPECT_TRUE(back[1].channels.empty());
  // Bytes after the last entry are ignored; any cut before it is refused.
  bytes.push_back(7);
  EXPECT_EQ(decode_driver_list(bytes.data(), bytes.size()).size(), 2u);
  for (size_t n = 0; n + 1 < bytes.size(); ++n)
    EXPECT_THROW(decode_driver_list(bytes.data(), n), truncated) << "cut at " << n;
}

TEST(DriverList, AHugeCountCostsOnlyTheBytesThatCame) {
  const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
  EXPECT_THROW(decode_driver_list(bytes, sizeof(bytes)), truncated);
  std::vector<uint8_t> names(4 + 16, 0);
  store_u32(names.data(), 1);
  names.insert(names.end(), {0xFF, 0xFF, 0xFF, 0x7F});  // 2^31 name units announced
  EXPECT_THROW(decode_driver_list(names.data(), names.size()), truncated);
}

}  // namespace
