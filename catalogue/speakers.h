// Speaker indices (bit positions of the host's channel mask), their names, and
// every default speaker choice: the mask assumed when only a channel count is
// known, a plain driver's channel map and the editor's first assignment.
#pragma once
#include <cstdint>

#include "catalogue/driver_enumeration.h"
#include "corekit/array.h"

namespace lowpath::catalogue {

enum SpeakerIndex : uint32_t {
  kLeft,
  kRight,
  kCenter,
  kLfe,
  kSurroundLeft,
  kSurroundRight,
  kFrontCenterLeft,
  kFrontCenterRight,
  kBackCenter,
  kSideLeft,
  kSideRight,
  kTopCenter,
  kTopFrontLeft,
  kTopFrontCenter,
  kTopFrontRight,
  kTopSurroundLeft,
  kTopSurroundCenter,
  kTopSurroundRight,
};
// The named ones.
inline constexpr uint32_t kSpeakerCount = kTopSurroundRight + 1;

// In a channel map: an output channel that plays nothing.
inline constexpr uint32_t SPEAKER_NONE = 0xFFFFFFFF;

// A constant text; "<none>" for SPEAKER_NONE and every unnamed index.
const char* speaker_name(uint32_t index);
// Throws tunewright_io::exception_io_data for more than 32 channels.
uint32_t default_channel_mask(uint32_t channel_count);
// The speakers of a plain driver's channels; "Invalid device" for none.
corekit::array<uint32_t> default_channel_map(uint32_t driver_channels);
// Proposes speakers for a new mapping from the channel names; the map already
// has one entry per channel.
void first_assignment(const corekit::array<AsioDriverChannel>& channels, corekit::array<uint32_t>& map);

}  // namespace lowpath::catalogue
