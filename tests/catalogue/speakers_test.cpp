// Speaker names and the default channel masks.
#include "catalogue/speakers.h"

#include <gtest/gtest.h>

#include "corekit/exceptions.h"

namespace {

TEST(Speakers, Names) {
  // The position in this table is the speaker index: entry 3 must be "LFE" and entry 17 is the
  // last name.
  const char* names[] = {"Left",
                         "Right",
                         "Center",
                         "LFE",
                         "Surround Left",
                         "Surround Right",
                         "Front Center Left",
                         "Front Center Right",
                         "Back Center",
                         "Side Left",
                         "Side Right",
                         "Top Center",
                         "Top Front Left",
                         "Top Front Center",
                         "Top Front Right",
                         "Top Surround Left",
                         "Top Surround Center",
                         "Top Surround Right"};
  for (uint32_t i = 0; i < 18; ++i) EXPECT_STREQ(lowpath::catalogue::speaker_name(i), names[i]) << i;
  // 18 is the first index past the table, and 0x80000000 would turn negative if it were taken as a
  // signed number.
  for (uint32_t i : {18u, 1000u, 0x80000000u, lowpath::catalogue::SPEAKER_NONE})
    EXPECT_STREQ(lowpath::catalogue::speaker_name(i), "<none>") << i;
}

TEST(Speakers, DefaultChannelMasks) {
  // The position is the channel count, and bit i fits names[i] above: one channel is 0x4, Center,
  // two are 0x3, Left and Right, and three are 0xB, which adds LFE.
  const uint32_t masks[] = {0x0, 0x4, 0x3, 0xB, 0x33, 0x3B, 0x3F, 0x70F, 0x63F, 0x1FF, 0x6FF, 0x7FF, 0xFFF};
  for (uint32_t n = 0; n < 13; ++n) EXPECT_EQ(lowpath::catalogue::default_channel_mask(n), masks[n]) << n;
  // Shifting a 32-bit value by 32 is undefined in C++, so the full mask can't come from (1u << 32)
  // - 1.
  EXPECT_EQ(lowpath::catalogue::default_channel_mask(31), 0x7FFFFFFFu);
  EXPECT_EQ(lowpath::catalogue::default_channel_mask(32), 0xFFFFFFFFu);
  // Every mask has as many speakers as channels: a stream's samples follow its set bits.
  for (uint32_t n = 0; n <= 32; ++n)
    EXPECT_EQ(__builtin_popcount(lowpath::catalogue::default_channel_mask(n)), int(n)) << n;
  // A 32-bit mask has no room for a 33rd speaker, so the call must throw.
  for (uint32_t n : {33u, 1000u, 0xFFFFFFFFu})
    EXPECT_THROW(lowpath::catalogue::default_channel_mask(n), tunewright_io::exception_io_data) << n;
}

}  // namespace
