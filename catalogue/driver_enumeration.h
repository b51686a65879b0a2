// The installed ASIO drivers, as a short-lived worker reports them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "corekit/array.h"
#include "corekit/byte_buffer.h"
#include "corekit/utf8_string.h"
#include "tunewright/guid.h"

namespace lowpath {

struct AsioDriverChannel {
  uint32_t sample_type = 0;  // the driver's sample type code
  corekit::utf8_string name;
};

struct AsioDriverInfo {
  corekit::utf8_string name;
  Guid guid{};
  corekit::array<AsioDriverChannel> channels;  // element k: output channel k
};

// Parses a driver list reply; throws the truncation exception when it ends early.
corekit::array<AsioDriverInfo> parse_driver_list(const corekit::byte_buffer& reply);

// Never throws for a failure of the worker or the reply: answers an empty list
// and writes one console line. with_channels: fill in the channel lists.
corekit::array<AsioDriverInfo> enumerate_drivers(bool with_channels);

// Where enumerate_drivers gets the ListDrivers reply payload from; it throws
// for a failure. Null (the default) is a short-lived worker beside the component.
using DriverListSource = void (*)(uint32_t flag, corekit::byte_buffer& reply);
// For tests; not for use while another thread enumerates.
void set_driver_list_source(DriverListSource source);

struct DriverChannelsReply;
// Where the channels of each driver come from when one worker could not list
// them all; it fills one reply per driver. Null: a worker per driver.
using DriverChannelsSource = void (*)(const Guid* drivers, size_t count, DriverChannelsReply* out);
void set_driver_channels_source(DriverChannelsSource source);

}  // namespace lowpath
