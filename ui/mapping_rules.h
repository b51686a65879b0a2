// The channel mapping editor's rules that need no window: the format names,
// the default mapping name, the row captions and the first assignment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "catalogue/driver_enumeration.h"
#include "corekit/array.h"
#include "corekit/utf8_string.h"

namespace lowpath {

// The "Format" column's text for a driver channel's sample type code.
const char* format_name(uint32_t sample_type);
// The name a new mapping of this driver starts with.
corekit::utf8_string default_mapping_name(const char* driver_name);
// The "Device channel" column's text for channel index.
corekit::utf8_string channel_caption(const char* channel_name, size_t index);
// A map made for another channel count starts over with every entry unmapped.
void fit_channel_map(corekit::array<uint32_t>& map, size_t channel_count);
// Proposes speakers for a new mapping from the channel names; the map already
// has one entry per channel.
void first_assignment(const corekit::array<AsioDriverChannel>& channels, corekit::array<uint32_t>& map);

}  // namespace lowpath
