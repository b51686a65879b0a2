// Channel routing, the rearrangement and the stream arithmetic, natively and
// under Wine.
#include "output/stream_routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/speakers.h"
#include "corekit/exceptions.h"
#include "host_chunk.h"

namespace {

using lowpath::output::StreamSpec;

// Copies a plain vector into the array type that route_stream and rearrange take, element by
// element and in order, so that tables can be written as brace lists.
corekit::array<uint32_t> make(std::vector<uint32_t> v) {
  corekit::array<uint32_t> a;
  for (uint32_t x : v) a.push_back(x);
  return a;
}

// The way back from make: gtest then compares and prints ordinary vectors, and a mismatch shows
// the values in order.
std::vector<uint32_t> vec(const corekit::array<uint32_t>& a) {
  return std::vector<uint32_t>(a.begin(), a.end());
}

// Marks a driver output that carries no speaker. In the map {N, 1, N, 0} speaker 0 is found at
// output 3 and speaker 1 at output 1, hence the expected channels {3, 1}.
constexpr uint32_t N = lowpath::catalogue::SPEAKER_NONE;
// The default map of a plain driver with eight or more outputs.
const std::vector<uint32_t> P8 = {0, 1, 4, 5, 2, 3, 9, 10};

// Speakers are mask bit numbers, and the samples of a frame follow the set bits from the lowest
// up. Mask 0x3F on the map {0, 1, 4, 5, 2, 3} looks up speakers 0 to 5 in turn and finds outputs
// 0, 1, 4, 5, 2, 3. Where one speaker has several outputs they stand side by side: {0, 1, 0, 1}
// gives {0, 2, 1, 3}.
TEST(StreamRouting, RoutesSpeakersToDriverChannels) {
  struct Row {
    const char* what;
    // Indexed by driver output; the value is the speaker that output plays.
    std::vector<uint32_t> map;
    lowpath::output::StreamSpec spec;
    // Two parallel lists: channels[i] is the driver output that plays sample routing[i] of the
    // source frame. An empty routing means the frame can be used as it stands. Four samples with
    // mask 3 still need {0, 1}, because the two surplus samples have to be left out.
    std::vector<uint32_t> channels, routing;
    // False once a speaker in the mask finds no output. Samples without a mask bit don't count, so
    // four samples with mask 3 on stereo still give true.
    bool all_mapped;
    // Tells a plain driver's default map from a channel mapping with the same entries. With P8 and
    // mask 0x60F the side pair goes to outputs 2 and 3 when this is true, and to 6 and 7 when it
    // is false.
    bool plain_driver = false;
  } rows[] = {
      {"stereo on stereo", {0, 1}, {44100, 2, 3}, {0, 1}, {}, true},
      {"stereo on 6 channels", {0, 1, 4, 5, 2, 3}, {44100, 2, 3}, {0, 1}, {}, true},
      {"5.1 on 6 channels", {0, 1, 4, 5, 2, 3}, {44100, 6, 0x3F}, {0, 1, 4, 5, 2, 3}, {}, true},
      {"mono on stereo falls back to left and right", {0, 1}, {44100, 1, 4}, {0, 1}, {0, 0}, true},
      {"mono on 6 channels plays on center", {0, 1, 4, 5, 2, 3}, {44100, 1, 4}, {4}, {}, true},
      {"5.1 on stereo drops the rest", {0, 1}, {44100, 6, 0x3F}, {0, 1}, {0, 1}, false},
      {"custom map duplicates left and right", {0, 1, 0, 1}, {44100, 2, 3}, {0, 2, 1, 3}, {0, 0, 1, 1}, true},
      {"silent channels never match", {N, 1, N, 0}, {44100, 2, 3}, {3, 1}, {}, true},
      {"fewer mask bits than samples", {0, 1}, {44100, 4, 3}, {0, 1}, {0, 1}, true},
      {"surround pair alone", {0, 1, 4, 5}, {48000, 2, 0x30}, {2, 3}, {}, true},
      // A side pair without outputs of its own plays on the free surround
      // outputs, and the other way round.
      {"5.1 with side speakers on 6 channels", {0, 1, 4, 5, 2, 3}, {48000, 6, 0x60F}, {0, 1, 4, 5, 2, 3}, {}, true},
      {"side pair on 4 channels", {0, 1, 4, 5}, {48000, 4, 0x603}, {0, 1, 2, 3}, {}, true},
      {"side left alone", {0, 1, 4, 5}, {48000, 3, 0x203}, {0, 1, 2}, {}, true},
      {"surround pair on a side mapping", {0, 1, 9, 10}, {48000, 4, 0x33}, {0, 1, 2, 3}, {}, true},
      {"side pair keeps outputs of its own",
       {0, 1, 2, 3, 9, 10, 4, 5},
       {48000, 6, 0x60F},
       {0, 1, 2, 3, 4, 5},
       {},
       true},
      {"7.1 on 6 channels: the surround outputs are taken",
       {0, 1, 4, 5, 2, 3},
       {48000, 8, 0x63F},
       {0, 1, 4, 5, 2, 3},
       {0, 1, 2, 3, 4, 5},
       false},
      {"side pair on stereo has nowhere to go", {0, 1}, {48000, 4, 0x603}, {0, 1}, {0, 1}, false},
      {"mono does not move to the side", {0, 1, 9, 10}, {48000, 1, 4}, {0, 1}, {0, 0}, true},
      // A plain driver's eight outputs: the side pair has outputs 7 and 8 for
      // 7.1, and a 5.1 file that names its rear pair Side stays on 3 and 4.
      {"7.1 on a plain driver's eight outputs", P8, {48000, 8, 0x63F}, {0, 1, 4, 5, 2, 3, 6, 7}, {}, true, true},
      {"5.1 with side speakers on a plain driver's eight outputs",
       P8,
       {48000, 6, 0x60F},
       {0, 1, 4, 5, 2, 3},
       {},
       true,
       true},
      {"the same map as a channel mapping: side speakers on their own outputs",
       P8,
       {48000, 6, 0x60F},
       {0, 1, 4, 5, 6, 7},
       {},
       true},
      {"side pair alone on a plain driver's eight outputs", P8, {48000, 4, 0x603}, {0, 1, 2, 3}, {}, true, true},
      {"surround pair beside one side speaker", P8, {48000, 5, 0x233}, {0, 1, 2, 3, 6}, {}, true, true},
      {"ten channels on a plain driver's eight outputs",
       P8,
       {48000, 10, 0x6FF},
       {0, 1, 4, 5, 2, 3, 6, 7},
       {0, 1, 2, 3, 4, 5, 8, 9},
       false,
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    lowpath::output::StreamRouting got = lowpath::output::route_stream(make(r.map), r.spec, r.plain_driver);
    EXPECT_EQ(vec(got.device_channels), r.channels);
    EXPECT_EQ(vec(got.routing), r.routing);
    EXPECT_EQ(got.all_mapped, r.all_mapped);
  }
}

// The number of mask bits decides much here: none at all, or more bits than samples per frame, is
// refused, while fewer bits than samples can be played, as the routing table above shows.
TEST(StreamRouting, RefusesLayoutsItCannotPlay) {
  struct Row {
    const char* what;
    std::vector<uint32_t> map;
    lowpath::output::StreamSpec spec;
    const char* message;
  } rows[] = {
      {"stereo on a mono driver", {2}, {44100, 2, 3}, "Unsupported channel layout"},
      {"no mask bits", {0, 1}, {44100, 2, 0}, "Unsupported channel layout"},
      {"all channels silent", {N, N}, {44100, 2, 3}, "Unsupported channel layout"},
      // More speakers than samples: routing would read past the frame.
      {"mask wider than the frame", {0, 1, 4, 5, 2, 3}, {44100, 2, 0x3F}, "Unsupported channel layout"},
      {"one bit too many", {0, 1}, {44100, 1, 3}, "Unsupported channel layout"},
      {"center alone on two samples", {0, 1}, {44100, 2, 4}, "Invalid parameters"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    try {
      lowpath::output::route_stream(make(r.map), r.spec);
      // Reached only if route_stream returned normally; without it a layout wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  // The table catches std::exception and compares texts only; these two lines pin down the types.
  // Mask 0x3F0 has six bits for two samples and is a data error, whereas a lone center bit on two
  // samples is an invalid parameter.
  EXPECT_THROW(lowpath::output::route_stream(make({0, 1}), {44100, 2, 0x3F0}), tunewright_io::exception_io_data);
  EXPECT_THROW(lowpath::output::route_stream(make({0, 1}), {44100, 2, 4}), corekit::exception_invalid_params);
}

// Between the listed sizes the map of the next smaller one applies: 3 outputs get the stereo map,
// 7 get that of 6. From 8 up the map stays at eight entries, so with 64 outputs the rest have no
// speaker.
TEST(StreamRouting, DefaultMapByDriverChannelCount) {
  struct Row {
    uint32_t channels;
    std::vector<uint32_t> map;
  } rows[] = {
      {1, {2}},
      {2, {0, 1}},
      {3, {0, 1}},
      {4, {0, 1, 4, 5}},
      {5, {0, 1, 4, 5}},
      {6, {0, 1, 4, 5, 2, 3}},
      {7, {0, 1, 4, 5, 2, 3}},
      {8, P8},
      {64, P8},
  };
  for (const Row& r : rows) EXPECT_EQ(vec(lowpath::catalogue::default_channel_map(r.channels)), r.map) << r.channels;
  try {
    lowpath::catalogue::default_channel_map(0);
    ADD_FAILURE();
  } catch (const tunewright_io::exception_io& e) {
    EXPECT_STREQ(e.what(), "Invalid device");
  }
}

// The product of rate and seconds is rounded, then cut to 32 bits instead of clamped: 20000000 *
// 1000 is 20000000000, which leaves 2820130816, and -1 frame becomes 0xFFFFFFFF. NaN and infinity
// give 0.
TEST(StreamArithmetic, BufferFramesRoundHalfAwayFromZeroAndKeepLow32Bits) {
  EXPECT_EQ(lowpath::output::stream_buffer_frames(1000, 0.5), 500u);
  EXPECT_EQ(lowpath::output::stream_buffer_frames(1000, 0.2505), 251u);  // 250.5 frames
  EXPECT_EQ(lowpath::output::stream_buffer_frames(1000, 0.2504), 250u);
  EXPECT_EQ(lowpath::output::stream_buffer_frames(44100, 1.0), 44100u);
  EXPECT_EQ(lowpath::output::stream_buffer_frames(20000000, 1000.0), static_cast<uint32_t>(20000000000ull));
  EXPECT_EQ(lowpath::output::stream_buffer_frames(1000, -0.001), 0xFFFFFFFFu);
  EXPECT_EQ(lowpath::output::stream_buffer_frames(1000, NAN), 0u);
  EXPECT_EQ(lowpath::output::stream_buffer_frames(1000, INFINITY), 0u);
}

TEST(StreamArithmetic, VolumeGain) {
  EXPECT_EQ(lowpath::output::volume_gain(0), 1.0f);
  // Gain is 10^(dB / 20), so -6 dB is 10^-0.3. The exact comparison holds only if the power is
  // taken in double and narrowed to float afterwards.
  EXPECT_EQ(lowpath::output::volume_gain(-6), static_cast<float>(std::pow(10.0, -0.3)));
  EXPECT_NEAR(lowpath::output::volume_gain(-6), 0.5011872f, 1e-7);
  // Just above the cutoff the gain is still about 0.00001; from -100 dB down it is exactly zero,
  // and NaN counts as silence too.
  EXPECT_GT(lowpath::output::volume_gain(-99.9), 0.0f);
  EXPECT_EQ(lowpath::output::volume_gain(-100), 0.0f);
  EXPECT_EQ(lowpath::output::volume_gain(-150), 0.0f);
  EXPECT_EQ(lowpath::output::volume_gain(NAN), 0.0f);
}

TEST(AlignedAudioChunk, SizesExactlyKeepsLeadingSamplesAndStaysAligned) {
  corekit::AlignedAudioChunk c;
  EXPECT_EQ(c.capacity(), 0u);
  EXPECT_EQ(c.data(), nullptr);
  c.set_capacity(3);
  ASSERT_NE(c.data(), nullptr);
  EXPECT_EQ(c.data(), c.data_mutable());
  for (int i = 0; i < 3; ++i) c.data_mutable()[i] = i + 0.5;
  // Grows, shrinks, then grows again. The cut to 2 drops the third sample, so only the first two
  // can be checked in every round.
  for (size_t n : {1000u, 2u, 7u}) {
    c.set_capacity(n);
    EXPECT_EQ(c.capacity(), n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.data()) % 16, 0u);
    EXPECT_EQ(c.data()[0], 0.5);
    EXPECT_EQ(c.data()[1], 1.5);
  }
  c.set_capacity(0);
  EXPECT_EQ(c.data(), nullptr);
  // The count itself fits in size_t, but multiplied by the 8 bytes of a double it doesn't. The
  // chunk has to stay empty after the throw.
  EXPECT_THROW(c.set_capacity(SIZE_MAX / 4), corekit::exception_overflow);
  EXPECT_EQ(c.capacity(), 0u);
}

TEST(Rearrangement, TakesRoutedSamplesOfEveryFrame) {
  struct Row {
    const char* what;
    uint32_t channels, mask;
    std::vector<uint32_t> routing;
    // Follows from the number of target channels, not from the source mask: two give 3 and four
    // give 0x33, whatever the block held.
    uint32_t target_mask;
  } rows[] = {
      {"mono duplicated", 1, 4, {0, 0}, 3},
      {"5.1 to left and right", 6, 0x3F, {0, 1}, 3},
      {"stereo onto four channels", 2, 3, {0, 0, 1, 1}, 0x33},
      {"reversed", 2, 3, {1, 0}, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HostChunk block(48000, r.channels, 5, r.mask);
    corekit::AlignedAudioChunk out;
    lowpath::output::rearrange(block, make(r.routing), out);
    size_t k = r.routing.size();
    EXPECT_EQ(out.frames(), 5u);
    EXPECT_EQ(out.channels(), k);
    EXPECT_EQ(out.channel_mask(), r.target_mask);
    EXPECT_EQ(out.sample_rate(), 48000u);
    // Fatal on purpose: the loop below reads 5 * k samples and would run past a shorter buffer.
    ASSERT_EQ(out.capacity(), 5 * k);
    // Target sample j of frame f comes from source sample routing[j] of the same frame. For stereo
    // onto four channels, frame 2 and j = 2 compare out[10] with block[5]; as the block's samples
    // equal their index, a wrong stride or offset shows up at once.
    for (size_t f = 0; f < 5; ++f)
      for (size_t j = 0; j < k; ++j)
        EXPECT_EQ(out.data()[f * k + j], block.data()[f * r.channels + r.routing[j]]) << f << "," << j;
  }
}

// A channel mask has 32 bits, so 33 targets can't be described. The routing entries are all valid
// for a mono block, which leaves the width as the only reason to refuse, and the output must not
// have been sized by then.
TEST(Rearrangement, MoreThan32TargetChannelsIsRefused) {
  HostChunk block(48000, 1, 2, 4);
  std::vector<uint32_t> wide(33, 0);
  corekit::AlignedAudioChunk out;
  EXPECT_THROW(lowpath::output::rearrange(block, make(wide), out), tunewright_io::exception_io_data);
  EXPECT_EQ(out.capacity(), 0u);
}

}  // namespace
