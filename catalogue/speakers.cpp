// Speaker names and default channel masks.
#include "catalogue/speakers.h"

#include "corekit/exceptions.h"

namespace lowpath {
namespace {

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

// 0 where the lowest bits apply (9 channels has no layout of its own).
constexpr uint32_t kLayouts[] = {0x0, 0x4, 0x3, 0xB, 0x33, 0x3B, 0x3F, 0x70F, 0x63F, 0, 0x6FF};

}  // namespace

const char* speaker_name(uint32_t index) {
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "<none>";
}

uint32_t default_channel_mask(uint32_t channel_count) {
  if (channel_count > 32) throw tunewright_io::exception_io_data();
  if (channel_count < sizeof(kLayouts) / sizeof(kLayouts[0]) && kLayouts[channel_count] != 0)
    return kLayouts[channel_count];
  if (channel_count == 0) return 0;
  return channel_count == 32 ? 0xFFFFFFFFu : (1u << channel_count) - 1;
}

}  // namespace lowpath
