// Speaker names and the default speaker choices.
#include "catalogue/speakers.h"

#include "corekit/exceptions.h"
#include "corekit/format.h"

namespace lowpath::catalogue {
namespace {

// Speaker indices serve both as positions in this name table and as bit positions in a channel
// mask, so the enum, the names and the layouts must stay in step. One path turns a bare channel
// count into a mask, from the layout table or else from the lowest bits. The other fills a map
// with speaker indices, by channel count alone or by comparing a driver's channel names with this
// table.
constexpr const char* kNames[] = {
    "Left",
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
    "Top Surround Right",
};
// Catches a missing or extra name, but not two names in the wrong order, which would mislabel
// speakers.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kSpeakerCount);

template <typename... Speakers>
constexpr uint32_t mask_of(Speakers... speakers) {
  // Left, right and LFE are bits 0, 1 and 3, so their mask is 1 + 2 + 8 = 11.
  return ((1u << speakers) | ... | 0u);
}

// 0 where the lowest bits apply (9 channels has no layout of its own).
constexpr uint32_t kLayouts[] = {
    0,
    mask_of(kCenter),
    mask_of(kLeft, kRight),
    mask_of(kLeft, kRight, kLfe),
    mask_of(kLeft, kRight, kSurroundLeft, kSurroundRight),
    mask_of(kLeft, kRight, kLfe, kSurroundLeft, kSurroundRight),
    mask_of(kLeft, kRight, kCenter, kLfe, kSurroundLeft, kSurroundRight),
    mask_of(kLeft, kRight, kCenter, kLfe, kBackCenter, kSideLeft, kSideRight),
    mask_of(kLeft, kRight, kCenter, kLfe, kSurroundLeft, kSurroundRight, kSideLeft, kSideRight),
    0,
    mask_of(kLeft, kRight, kCenter, kLfe, kSurroundLeft, kSurroundRight, kFrontCenterLeft, kFrontCenterRight, kSideLeft,
            kSideRight),
};

// A plain driver's outputs in the order its channels take them: front, rear,
// center and LFE, sides.
constexpr uint32_t kPlainSpeakers[] = {kLeft,   kRight, kSurroundLeft, kSurroundRight,
                                       kCenter, kLfe,   kSideLeft,     kSideRight};

}  // namespace

const char* speaker_name(uint32_t index) {
  return index < kSpeakerCount ? kNames[index] : "<none>";
}

uint32_t default_channel_mask(uint32_t channel_count) {
  if (channel_count > 32) throw tunewright_io::exception_io_data();
  if (channel_count < sizeof(kLayouts) / sizeof(kLayouts[0]) && kLayouts[channel_count] != 0)
    return kLayouts[channel_count];
  if (channel_count == 0) return 0;
  // Shifting a 32-bit value by 32 is undefined, so the full mask is spelled out. Nine channels
  // give (1 << 9) - 1 = 0x1FF.
  return channel_count == 32 ? 0xFFFFFFFFu : (1u << channel_count) - 1;
}

corekit::array<uint32_t> default_channel_map(uint32_t driver_channels) {
  corekit::array<uint32_t> map;
  if (driver_channels == 0) throw tunewright_io::exception_io("Invalid device");
  if (driver_channels == 1) {
    map.push_back(kCenter);
    return map;
  }
  // Rounds down to a layout of whole pairs, at most 8: 5 channels get 4 entries and 12 get 8, so
  // the map can be shorter than the driver's channel count.
  size_t count = driver_channels < 4 ? 2 : driver_channels < 6 ? 4 : driver_channels < 8 ? 6 : 8;
  for (size_t i = 0; i < count; ++i) map.push_back(kPlainSpeakers[i]);
  return map;
}

void first_assignment(const corekit::array<AsioDriverChannel>& channels, corekit::array<uint32_t>& map) {
  bool any_matched = false;
  for (size_t k = 0; k < channels.size() && k < map.size(); ++k) {
    for (uint32_t i = 0; i < kSpeakerCount; ++i) {
      // Channels with the same name all get the same speaker, and an unmatched one keeps the
      // caller's entry.
      if (corekit::equal_ascii_nocase(speaker_name(i), channels[k].name.c_str())) {
        map[k] = i;
        any_matched = true;
        break;
      }
    }
  }
  // A single match is enough to skip the positional fallback.
  if (any_matched) return;
  if (map.size() == 1) {
    map[0] = kCenter;
  } else if (map.size() >= 2) {
    map[0] = kLeft;
    map[1] = kRight;
  }
}

}  // namespace lowpath::catalogue
