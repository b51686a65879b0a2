// A custom channel mapping: a driver, a display name, a device id and the
// speaker each of the driver's output channels plays. Also the shape of the
// output device entries of plain drivers.
#pragma once
#include <cstdint>

#include "catalogue/speakers.h"
#include "corekit/array.h"
#include "corekit/utf8_string.h"
#include "tunewright/guid.h"

namespace lowpath::catalogue {

struct ChannelMapping {
  Guid driver_guid{};
  // The driver's name as the catalogue last saw it; empty until it fills it.
  corekit::utf8_string driver_name;
  // The output device's identity towards the host; never changes once set.
  Guid device_id{};
  corekit::utf8_string name;
  // Entry k: the speaker index driver output channel k plays, or SPEAKER_NONE.
  // Empty: derive the assignment from the driver's channel count.
  corekit::array<uint32_t> channel_map;
};

// 16 bytes that depend only on the bytes given, the same in every run:
// computed by the host's hashing service.
Guid device_id_digest(const void* bytes, size_t size);
Guid device_id_digest(const void* first, size_t first_size, const void* second, size_t second_size);

}  // namespace lowpath::catalogue
