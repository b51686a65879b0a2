// The worker protocol as both sides use it: request framing and the payload
// checks made before a request runs, the reply frame, every typed payload
// against its bytes written out by hand, and the driver list's byte layout,
// cut anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/buffer_sizes.h"
#include "protocol/driver_call.h"
#include "protocol/driver_list.h"
#include "protocol/frames.h"
#include "protocol/payloads.h"

namespace {

using namespace protocol;

// Both directions are tied to the same twelve bytes: the parsed fields are compared with numbers
// written out, then the header is stored again and must give those bytes back.
TEST(RequestFrame, HeaderFieldsAreLittleEndian) {
  // The last four bytes, 0x10, 0x27, 0, 0x80, read low byte first as 0x80002710. The top bit is
  // set, so a swapped order or a detour through a signed or narrower type would show.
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

// check_payload_length answers with the whole error text, and an empty text means that the request
// may run. The wording is therefore part of what is checked: a reworded message needs its row
// changed too.
TEST(RequestFrame, PayloadLengthsAreCheckedPerCommand) {
  struct Row {
    uint32_t command;
    uint32_t length;
    // The size of one frame of the open stream, 0 when there is none. It decides the WriteSamples
    // rows: with 16, a payload of 48 bytes is three whole frames, while 40 leaves 8 bytes over.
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
      {18, 4, 0, ""},
      {18, 8, 0, "SetBufferSize: a payload of 8 bytes, expected 4 (frames)"},
      {19, 16, 0, ""},
      {19, 4, 0, "DescribeDriver: a payload of 4 bytes, expected 16 (a driver GUID)"},
      {20, 4, 0, "Unknown command 20"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(check_payload_length(r.command, r.length, r.frame_bytes), r.error) << r.command << " " << r.length;
}

TEST(RequestFrame, ReplyIsStatusLengthPayload) {
  std::vector<uint8_t> r = reply_frame(false, "no", 2);
  // The length of 10 has to be given because the text holds zero bytes; built from the pointer
  // alone, the string would end at the first one. It is 4 bytes of status, 4 of length and the 2
  // of "no".
  EXPECT_EQ(std::string(r.begin(), r.end()), std::string("\0\0\0\0\2\0\0\0no", 10));
  // A null payload goes with a length of 0 and leaves the bare 8-byte header.
  r = reply_frame(true, nullptr, 0);
  EXPECT_EQ(std::string(r.begin(), r.end()), std::string("\1\0\0\0\0\0\0\0", 8));
  // The frame is a temporary that lives until the end of this statement, so the header has to be a
  // value of its own and not a view into the frame.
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
                         "ReleaseDriver",
                         "SetBufferSize",
                         "DescribeDriver"};
  // Command numbers start at 1 and the array at 0, so command 10 is checked against names[9],
  // "WriteSamples".
  for (uint32_t n = 1; n <= 19; ++n) EXPECT_STREQ(command_name(n), names[n - 1]) << n;
  // The numbers on either side of the range have no name. A caller has to check for null before
  // using the result as text.
  EXPECT_EQ(command_name(0), nullptr);
  EXPECT_EQ(command_name(20), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(protocol::WorkerCommand::Flush), 14u);
}

// A worker that hangs or dies in a request is named with the driver's calls
// the request waits for, in these words; the rest wait for none.
TEST(Commands, EachNamesTheDriverCallsItWaitsFor) {
  using protocol::WorkerCommand;
  // Holds just the commands that wait for the driver. A command without a row is expected to give
  // an empty text.
  const struct {
    WorkerCommand command;
    const char* calls;
  } rows[] = {{WorkerCommand::OpenDriver, "init or getChannels"},
              {WorkerCommand::ConfigureStream, "createBuffers or another call that sets up the stream"},
              {WorkerCommand::SetupTestSignal, "createBuffers or another call that sets up the stream"},
              {WorkerCommand::Start, "start"},
              {WorkerCommand::Stop, "stop"},
              {WorkerCommand::Flush, "stop"},
              {WorkerCommand::ShowControlPanel, "controlPanel"}};
  // Goes through the command numbers, not the rows, so a command that begins to name a driver call
  // without getting a row here fails as well.
  for (uint32_t n = 1; n <= 19; ++n) {
    const auto command = static_cast<WorkerCommand>(n);
    std::string expected;
    for (const auto& row : rows)
      if (row.command == command) expected = row.calls;
    EXPECT_EQ(protocol::driver_calls_text(command), expected) << command_name(n);
    // The two functions must agree: calls_driver is true exactly when there is a text to show.
    EXPECT_EQ(protocol::calls_driver(command), !expected.empty()) << command_name(n);
  }
}

// The bytes each typed payload makes, written out by hand as the wire format
// has them, and each decoded back to its value.
TEST(Payloads, EachCommandsPayloadHasItsWireBytes) {
  // The first three fields are integers stored low byte first and the last eight are plain bytes,
  // so these values come out as the bytes 1 to 16 in order. A field stored the other way round
  // would break the run.
  const Guid guid{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
  const std::string guid_bytes("\1\2\3\4\5\6\7\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
  auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text(encode_request<protocol::WorkerCommand::OpenDriver>(guid)), guid_bytes);
  EXPECT_EQ(text(encode_request<protocol::WorkerCommand::ShowControlPanel>(guid)), guid_bytes);
  Guid back =
      decode_request<protocol::WorkerCommand::OpenDriver>(reinterpret_cast<const uint8_t*>(guid_bytes.data()), 16);
  EXPECT_TRUE(back == guid);

  EXPECT_EQ(text(encode_request<protocol::WorkerCommand::ListDrivers>(1)), std::string("\1\0\0\0", 4));
  EXPECT_EQ(text(encode_request<protocol::WorkerCommand::SetupTestSignal>(0x01020304)), "\4\3\2\1");
  // The float travels as its 32-bit pattern, here 0x3E361887, low byte first.
  EXPECT_EQ(text(encode_request<protocol::WorkerCommand::SetVolume>(0.17782794f)), "\x87\x18\x36\x3e");
  EXPECT_EQ(text(encode_request<protocol::WorkerCommand::Ping>({})), "");
  EXPECT_EQ(text(encode_reply<protocol::WorkerCommand::GetFreeFrames>(0x80000001u)), std::string("\1\0\0\x80", 4));
  EXPECT_EQ(text(encode_reply<protocol::WorkerCommand::GetQueuedFrames>(0x0102030405060708ull)), "\x08\7\6\5\4\3\2\1");
  // The size is above 4 GiB so that its upper half counts: 0x100000400 puts a 4 in the second byte
  // and a 1 in the fifth, which a 32-bit size would lose.
  EXPECT_EQ(text(encode_request<protocol::WorkerCommand::AttachSharedStream>({0x1c, 0x100000400ull})),
            std::string("\x1c\0\0\0\0\0\0\0\0\4\0\0\1\0\0\0", 16));

  // The payload carries no channel count; the length gives it. Rate and frames take 8 bytes and
  // three channels 12, so 20 bytes mean (20 - 8) / 4 = 3 channels. The order 5, 0, 63 must
  // survive, as must the 0 in the middle.
  StreamConfig c{44100, 22050, {5, 0, 63}};
  std::vector<uint8_t> bytes = encode_request<protocol::WorkerCommand::ConfigureStream>(c);
  EXPECT_EQ(text(bytes), std::string("\x44\xac\0\0\x22\x56\0\0\5\0\0\0\0\0\0\0\x3f\0\0\0", 20));
  // What the encoder makes has to pass the check made before a request runs: 20 is at least 12 and
  // a multiple of 4.
  EXPECT_EQ(check_payload_length(7, static_cast<uint32_t>(bytes.size()), 0), "");
  StreamConfig config = decode_request<protocol::WorkerCommand::ConfigureStream>(bytes.data(), bytes.size());
  EXPECT_EQ(config.rate, c.rate);
  EXPECT_EQ(config.frames, c.frames);
  EXPECT_EQ(config.channels, c.channels);

  for (uint32_t v : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> b = encode_reply<protocol::WorkerCommand::GetChannelCount>(v);
    EXPECT_EQ(decode_reply<protocol::WorkerCommand::GetChannelCount>(b.data(), b.size()), v);
  }
  const uint8_t handle[16] = {4, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  SectionHandle h = decode_request<protocol::WorkerCommand::AttachSharedStream>(handle, sizeof(handle));
  EXPECT_EQ(h.handle, 4u);
  EXPECT_EQ(h.bytes, ~uint64_t{0});
  // Exact equality is right for this float, because its bits are carried over without any
  // arithmetic.
  EXPECT_EQ(decode_request<protocol::WorkerCommand::SetVolume>(reinterpret_cast<const uint8_t*>("\x87\x18\x36\x3e"), 4),
            0.17782794f);
  // Six 4-byte fields: 64, 1024, 256, -1, 48000 (0xBB80) and -1. The two signed ones are four 0xFF
  // bytes and must decode to -1, not to 4294967295.
  const std::string state_bytes("\x40\0\0\0\0\4\0\0\0\1\0\0\xff\xff\xff\xff\x80\xbb\0\0\xff\xff\xff\xff", 24);
  EXPECT_EQ(text(encode_reply<protocol::WorkerCommand::DescribeDriver>({64, 1024, 256, -1, 48000, -1})), state_bytes);
  protocol::DriverState state = decode_reply<protocol::WorkerCommand::DescribeDriver>(
      reinterpret_cast<const uint8_t*>(state_bytes.data()), state_bytes.size());
  EXPECT_EQ(state.granularity, -1);
  EXPECT_EQ(state.rate, 48000u);
  EXPECT_EQ(state.output_latency, -1);
  // A value cut short is refused, never read past its bytes.
  EXPECT_THROW(decode_request<protocol::WorkerCommand::AttachSharedStream>(handle, 15), truncated);
  // The array itself is longer than the size passed, so the size alone tells the decoder that the
  // value is cut: 7 of 8 bytes here, 8 of a GUID's 16 below.
  EXPECT_THROW(decode_reply<protocol::WorkerCommand::GetQueuedFrames>(handle, 7), truncated);
  EXPECT_THROW(decode_request<protocol::WorkerCommand::OpenDriver>(handle, 8), truncated);
}

TEST(Payloads, SamplesAreTheDoublesAsTheyAreAndAnyAlignmentReadsThem) {
  const double samples[] = {0.5, -1.0, 0.25};
  SampleBytes view = sample_bytes(samples, 3);
  // The view points at the caller's own samples, so it is good only as long as they are.
  EXPECT_EQ(view.data, samples);
  EXPECT_EQ(view.size, 24u);
  // The extra byte in front moves the samples off the 8-byte boundary on which the vector's memory
  // starts.
  std::vector<uint8_t> bytes(1 + 24);
  std::memcpy(bytes.data() + 1, samples, 24);  // misaligned on purpose
  // Belongs to the caller so that samples copied into it outlive the call. The pointer returned
  // may lead into it, which is why the values are compared before staging is passed again.
  std::vector<double> staging;
  const double* read = samples_of(bytes.data() + 1, 24, staging);
  EXPECT_EQ(std::vector<double>(read, read + 3), std::vector<double>(samples, samples + 3));
  EXPECT_EQ(samples_of(reinterpret_cast<const uint8_t*>(samples), 24, staging), samples) << "aligned: no copy";
}

TEST(DriverList, LayoutIsGuidNameUnitsThenChannels) {
  ListedDriver d;
  d.guid = {0x03020100, 0x0504, 0x0706, {8, 9, 10, 11, 12, 13, 14, 15}};
  // The second character lies outside the 16-bit range and takes two UTF-16 units, 0xD83D and
  // 0xDE00. The name's length on the wire is therefore 3 units, not 2 characters.
  d.name = u"A\U0001F600";
  d.channels.push_back({18, "L"});
  d.channels.push_back({19, std::string(40, 'x')});  // cut at 32 bytes, no terminator
  std::vector<uint8_t> bytes = encode_driver_list({d, ListedDriver{}});
  std::string expected("\2\0\0\0", 4);
  for (int i = 0; i < 16; ++i) expected += static_cast<char>(i);
  expected += std::string("\3\0\0\0A\0\x3D\xD8\x00\xDE", 10);
  // A channel takes 36 bytes whatever its name: 4 for the sample type and a 32-byte name field
  // filled up with zeros, here "L" and 31 of them.
  expected += std::string("\2\0\0\0\x12\0\0\0L", 9) + std::string(31, '\0');
  expected += std::string("\x13\0\0\0", 4) + std::string(32, 'x');
  expected += std::string(16, '\0') + std::string(8, '\0');  // an empty driver: GUID, L = 0, C = 0
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST(DriverList, DecodesWhatWasEncodedAndRefusesEveryCut) {
  ListedDriver a, b;
  a.guid = {0xA3A2A1A0, 0xA5A4, 0xA7A6, {0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}};
  a.name = u"Card \u00e9\U0001F600";
  // An ordinary name, one that fills its field to the last byte and an empty one: the reader has
  // to stop at a zero or after 32 bytes, whichever comes first.
  a.channels = {{18, "Out 1"}, {19, std::string(32, 'y')}, {20, ""}};
  b.name = u"Second";
  std::vector<uint8_t> bytes = encode_driver_list({a, b});
  std::vector<ListedDriver> back = decode_driver_list(bytes.data(), bytes.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].guid == a.guid);
  EXPECT_EQ(back[0].name, a.name);
  ASSERT_EQ(back[0].channels.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(back[0].channels[c].sample_type, a.channels[c].sample_type);
    EXPECT_EQ(back[0].channels[c].name, a.channels[c].name);
  }
  // The second entry is found only by adding up the lengths of the first, so a miscounted name or
  // channel there would show here.
  EXPECT_EQ(back[1].name, b.name);
  EXPECT_TRUE(back[1].channels.empty());
  // Bytes after the last entry are ignored; any cut before it is refused.
  bytes.push_back(7);
  EXPECT_EQ(decode_driver_list(bytes.data(), bytes.size()).size(), 2u);
  // The two drivers take 4 + 148 + 36 = 188 bytes and the added one makes 189. The condition ends
  // the loop at a cut of 187, one byte short of the whole list, since 188 must still decode.
  for (size_t n = 0; n + 1 < bytes.size(); ++n)
    EXPECT_THROW(decode_driver_list(bytes.data(), n), truncated) << "cut at " << n;
}

TEST(DriverList, AHugeCountCostsOnlyTheBytesThatCame) {
  const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
  // The exception has to be truncated. A reader that reserved room for 4294967295 drivers before
  // looking at the bytes would fail with another one, or use up the memory.
  EXPECT_THROW(decode_driver_list(bytes, sizeof(bytes)), truncated);
  std::vector<uint8_t> names(4 + 16, 0);
  // One driver with a GUID of zeros, so that the reader gets past both and reaches the name
  // length.
  store_u32(names.data(), 1);
  names.insert(names.end(), {0xFF, 0xFF, 0xFF, 0x7F});  // 2^31 name units announced
  EXPECT_THROW(decode_driver_list(names.data(), names.size()), truncated);
}

}  // namespace

// What a driver's getBufferSize answers decides the sizes it allows and the
// sizes a user is offered; bounds no driver could mean allow none.
TEST(BufferSizes, TheBoundsDecideWhatIsAllowedAndOffered) {
  using protocol::BufferBounds;
  struct Row {
    // In order: smallest, largest, preferred and granularity. With -1 the powers of two between
    // the bounds are allowed; a positive number is a step. The bounds and the preferred size are
    // allowed even when they fit neither, as 200 is with a step of 32.
    BufferBounds bounds;
    // In rising order and without repeats. A step of 1 does not list every size: 100 to 1000 gives
    // the powers of two between them, the two bounds and the preferred 300.
    std::vector<uint32_t> offered;
    // Signed and wider than a size, so that a negative one such as -64 can be asked for too.
    std::vector<int64_t> refused;
  } rows[] = {
      {{64, 1024, 256, -1}, {64, 128, 256, 512, 1024}, {96, 32, 2048, 0, -64}},
      {{48, 1536, 480, -1}, {48, 64, 128, 256, 480, 512, 1024, 1536}, {96, 500}},
      {{32, 200, 96, 32}, {32, 64, 96, 128, 200}, {100, 33, 224}},
      {{100, 1000, 300, 1}, {100, 128, 256, 300, 512, 1000}, {99, 1001}},
      {{512, 512, 512, 0}, {512}, {256, 1024}},
      {{256, 256, 512, 0}, {}, {256, 512}},  // preferred outside the bounds
      {{0, 1024, 256, 1}, {}, {256}},        // no smallest size
      {{64, 1 << 21, 256, 1}, {}, {256}},    // beyond any buffer
      {{64, 1024, 256, -2}, {}, {256}},      // no granularity a driver means
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bounds.min << ".." << r.bounds.max << " preferred " << r.bounds.preferred
                                    << " granularity " << r.bounds.granularity);
    std::vector<uint32_t> offered = protocol::offered_buffer_sizes(r.bounds);
    EXPECT_EQ(offered, r.offered);
    // Ties the two functions together: nothing may be offered that buffer_size_allowed would then
    // turn down.
    for (uint32_t size : offered) EXPECT_TRUE(protocol::buffer_size_allowed(r.bounds, size)) << size;
    // For bounds that make no sense even the preferred size is refused, as 256 is when the
    // smallest size is 0.
    for (int64_t size : r.refused) EXPECT_FALSE(protocol::buffer_size_allowed(r.bounds, size)) << size;
  }
}
