// The capture file layout and its reader, on bytes built in the test.
#include "drivers/virtual/capture_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v low byte first over four bytes that must already exist, since nothing here grows the
// vector. 1000 is 0x3E8 and becomes E8 03 00 00.
void set_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A capture as the driver writes it, sizes filled in.
Bytes capture_of(const std::vector<int32_t>& types, const Bytes& data, uint32_t rate = 48000) {
  Bytes file = vasio::capture_header(types, rate);
  file.insert(file.end(), data.begin(), data.end());
  vasio::CaptureSizes sizes = vasio::capture_sizes(types.size(), data.size());
  // Both size fields depend on the length of the data, so they are patched in after the samples
  // are appended. The offset of the data size moves with the number of channels.
  set_u32(file, vasio::kRiffSizeOffset, sizes.riff_size);
  set_u32(file, vasio::capture_data_size_offset(types.size()), sizes.data_size);
  return file;
}

vasio::Capture parse(const Bytes& b) {
  return vasio::parse_capture(b.data(), b.size());
}

TEST(CaptureFile, HeaderRoundTripsAndSizesFollowTheData) {
  // Int16LSB, Int24MSB, Float32LSB: 9 bytes a frame, two frames.
  Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  Bytes file = capture_of({16, 1, 19}, data, 44100);
  // The data size field is the last four bytes of the header, so the samples begin at its offset
  // plus 4.
  EXPECT_EQ(file.size(), vasio::capture_data_size_offset(3) + 4 + data.size());
  vasio::Capture c = parse(file);
  EXPECT_EQ(c.rate, 44100u);
  EXPECT_EQ(c.format_tag, 1);
  EXPECT_EQ(c.bits_per_sample, 16);
  EXPECT_EQ(c.sample_types, (std::vector<int32_t>{16, 1, 19}));
  // 2 + 3 + 4 bytes make 9, and the 18 bytes of data make two frames.
  EXPECT_EQ(c.frame_bytes, 9u);
  EXPECT_EQ(c.frames(), 2u);
  // Channel 1 lies 2 bytes into each frame, behind the 16-bit channel 0, and is 3 bytes wide:
  // bytes 2 to 4 of the first frame and 11 to 13 of the data.
  EXPECT_EQ(vasio::channel_bytes(c, 1), (Bytes{3, 4, 5, 13, 14, 15}));
  // The one format tag describes channel 0 only, here a 64-bit float. Tag 3 is IEEE float in WAVE
  // files, and tag 1 is integer PCM.
  EXPECT_EQ(parse(capture_of({20, 18}, {})).format_tag, 3) << "float channel 0";
  EXPECT_EQ(parse(capture_of({20, 18}, {})).bits_per_sample, 64);
}

TEST(CaptureFile, DataSizeZeroOrPastTheEndRunsToTheEndInWholeFrames) {
  Bytes data(4 * 10 + 3, 0x55);  // ten Int32LSB frames and a partial one
  // Zero and a size larger than what is left must read alike: 43 bytes hold ten frames of 4, and
  // the last 3 bytes are dropped.
  for (uint32_t size_field : {0u, 0xFFFFFFF0u}) {
    Bytes file = capture_of({18}, data);
    set_u32(file, vasio::capture_data_size_offset(1), size_field);
    EXPECT_EQ(parse(file).frames(), 10u) << size_field;
  }
  // A size field that is honest but shorter than the file wins.
  Bytes file = capture_of({18}, data);
  set_u32(file, vasio::capture_data_size_offset(1), 8);
  EXPECT_EQ(parse(file).frames(), 2u);
}

TEST(CaptureFile, SizesBeyondThirtyTwoBitsSayToTheEndOfTheFile) {
  vasio::CaptureSizes small = vasio::capture_sizes(2, 1000);
  EXPECT_EQ(small.data_size, 1000u);
  // A RIFF size leaves out its own 8-byte header, hence the whole header length less 8, plus the
  // data.
  EXPECT_EQ(small.riff_size, vasio::capture_data_size_offset(2) + 4 - 8 + 1000);
  // 2^32 is one more than the field can hold. The data size then becomes 0, which the reader takes
  // as running to the end of the file.
  vasio::CaptureSizes big = vasio::capture_sizes(2, 0x100000000ull);
  EXPECT_EQ(big.data_size, 0u);
  EXPECT_EQ(big.riff_size, 0xFFFFFFFFu);
}

TEST(CaptureFile, UnknownChunksAreSkippedIncludingTheirPadByte) {
  Bytes file = capture_of({16}, {7, 0, 8, 0});
  // Four bytes before the size field is the start of the data chunk's name, so the extra chunk
  // goes in just ahead of it.
  size_t data_at = vasio::capture_data_size_offset(1) - 4;
  // The chunk gives its length as 3 and is followed by one pad byte. A reader that skipped only 3
  // would look for the data chunk one byte early.
  Bytes extra = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3, 0};
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(data_at), extra.begin(), extra.end());
  EXPECT_EQ(vasio::channel_integers(parse(file), 0), (std::vector<int64_t>{7, 8}));
}

TEST(CaptureFile, DamagedFilesAreRefusedWithTheReason) {
  // Two Int32LSB channels make 8 bytes a frame, so the 16 zero bytes are two whole frames.
  Bytes good = capture_of({18, 18}, Bytes(16, 0));
  // Inside this chunk the size is at +4, the first sample type at +8 and the second at +12, and
  // the next chunk starts at +16.
  const size_t lpvt = 12 + 8 + 16;  // after RIFF, WAVE and the fmt chunk
  struct Row {
    // Text that must occur within the error's message.
    const char* what;
    std::function<void(Bytes&)> damage;
  } rows[] = {
      {"not a RIFF/WAVE file", [](Bytes& b) { b[0] = 'X'; }},
      {"not a RIFF/WAVE file", [](Bytes& b) { b.resize(8); }},
      {"no data chunk", [&](Bytes& b) { b.resize(lpvt + 8 + 8); }},
      {"chunk runs past the end", [&](Bytes& b) { set_u32(b, lpvt + 4, 1000); }},
      {"lpvt chunk lists 1 sample types for 2 channels",
       [&](Bytes& b) {
         // The size shrinks together with the bytes, so the next chunk is still found and only the
         // count disagrees with the two channels in the fmt chunk.
         set_u32(b, lpvt + 4, 4);
         b.erase(b.begin() + static_cast<std::ptrdiff_t>(lpvt + 12),
                 b.begin() + static_cast<std::ptrdiff_t>(lpvt + 16));
       }},
      {"channel 2 has unknown sample type 99", [&](Bytes& b) { set_u32(b, lpvt + 12, 99); }},
      {"block align 8 does not match the sample types (6 bytes)", [&](Bytes& b) { set_u32(b, lpvt + 12, 16); }},
      {"no lpvt chunk", [&](Bytes& b) { b[lpvt] = 'x'; }},
      {"lpvt chunk before the fmt chunk", [](Bytes& b) { b[12] = 'x'; }},
      // A later fmt chunk would leave the data cut to frames the sample types do not have.
      {"more than one fmt chunk",
       [&](Bytes& b) {
         Bytes fmt(b.begin() + 12, b.begin() + static_cast<std::ptrdiff_t>(lpvt));
         // The first 8 bytes are the chunk's name and size, and block align is 12 bytes into its
         // body.
         fmt[8 + 12] = 6;  // block align
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(lpvt + 16), fmt.begin(), fmt.end());
       }},
  };
  for (const Row& row : rows) {
    // Each row damages its own copy, so no fault carries over to the next.
    Bytes b = good;
    row.damage(b);
    try {
      parse(b);
      ADD_FAILURE() << "accepted: " << row.what;
    } catch (const vasio::capture_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.what), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(vasio::read_capture("no/such/capture.wav"), vasio::capture_error);
  // A header needs at least one channel, and the next line shows that a single unknown type among
  // valid ones is enough to refuse the list.
  EXPECT_THROW(vasio::capture_header({}, 48000), vasio::capture_error);
  EXPECT_THROW(vasio::capture_header({18, 5}, 48000), vasio::capture_error);
}

TEST(CaptureFile, ChannelsDecodeInTheirOwnByteOrder) {
  struct Row {
    int32_t type;
    Bytes sample;
    // The sample as a signed integer. The double beside it is this divided by half the range of
    // the valid bits: type 27 fills four bytes but scales by 2^23, so 4194304 gives 0.5.
    int64_t integer;
    double value;
  } rows[] = {
      {16, {0x00, 0x80}, -32768, -1.0},
      {0, {0x40, 0x00}, 16384, 0.5},
      {17, {0xFF, 0xFF, 0x7F}, 8388607, 8388607.0 / 8388608},
      {1, {0xFF, 0xFF, 0xFE}, -2, -2.0 / 8388608},
      {18, {0x00, 0x00, 0x00, 0xC0}, -1073741824, -0.5},
      {2, {0x00, 0x00, 0x00, 0x01}, 1, 1.0 / 2147483648.0},
      {27, {0x00, 0x00, 0x40, 0x00}, 4194304, 0.5},
      {8, {0xFF, 0xFF, 0xC0, 0x00}, -16384, -0.5},
  };
  for (const Row& row : rows) {
    vasio::Capture c = parse(capture_of({row.type}, row.sample));
    EXPECT_EQ(vasio::channel_integers(c, 0), std::vector<int64_t>{row.integer}) << "type " << row.type;
    EXPECT_EQ(vasio::channel_doubles(c, 0), std::vector<double>{row.value}) << "type " << row.type;
  }
  // The float values are exact in binary, so they can be compared for equality.
  float f = -0.25f;
  Bytes lsb(4), msb(4);
  std::memcpy(lsb.data(), &f, 4);
  // Reversing the bytes gives the big-endian form, which relies on the test machine being
  // little-endian.
  msb.assign(lsb.rbegin(), lsb.rend());
  EXPECT_EQ(vasio::channel_doubles(parse(capture_of({19}, lsb)), 0), std::vector<double>{-0.25});
  EXPECT_EQ(vasio::channel_doubles(parse(capture_of({3}, msb)), 0), std::vector<double>{-0.25});
  double d = 0.125;
  Bytes d_msb(8);
  std::memcpy(d_msb.data(), &d, 8);
  std::reverse(d_msb.begin(), d_msb.end());
  EXPECT_EQ(vasio::channel_doubles(parse(capture_of({4}, d_msb)), 0), std::vector<double>{0.125});

  EXPECT_THROW(vasio::channel_integers(parse(capture_of({19}, lsb)), 0), vasio::capture_error) << "float";
  EXPECT_THROW(vasio::channel_doubles(parse(capture_of({32}, {0x69})), 0), vasio::capture_error) << "DSD";
  // Channel indexes start at 0, so 1 is the second channel of a one-channel capture.
  EXPECT_THROW(vasio::channel_bytes(parse(capture_of({19}, lsb)), 1), vasio::capture_error) << "no channel 2";
}

}  // namespace
