// Speaker indices (bit positions of the host's channel mask), their names, and
// the mask assumed when only a channel count is known.
#pragma once
#include <cstdint>

namespace lowpath {

// In a channel map: an output channel that plays nothing.
inline constexpr uint32_t SPEAKER_NONE = 0xFFFFFFFF;

// A constant text; "<none>" for SPEAKER_NONE and every unnamed index.
const char* speaker_name(uint32_t index);
// Throws tunewright_io::exception_io_data for more than 32 channels.
uint32_t default_channel_mask(uint32_t channel_count);

}  // namespace lowpath
