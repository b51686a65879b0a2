// The installed ASIO drivers, as short-lived workers of both bitnesses report
// them, and which of the two plays each driver.
#pragma once
#include <cstddef>
#include <cstdint>

#include "corekit/array.h"
#include "corekit/byte_buffer.h"
#include "corekit/utf8_string.h"
#include "tunewright/guid.h"

namespace lowpath::catalogue {

// The registry view a driver is registered in, and so the worker that can load
// it: a 64-bit process cannot load a 32-bit DLL.
enum class DriverBitness : uint8_t { x64, x86 };
inline constexpr size_t kDriverBitnesses = 2;

struct AsioDriverChannel {
  uint32_t sample_type = 0;  // the driver's sample type code
  corekit::utf8_string name;
};

struct AsioDriverInfo {
  corekit::utf8_string name;
  Guid guid{};
  corekit::array<AsioDriverChannel> channels;  // element k: output channel k
  DriverBitness bitness = DriverBitness::x64;
  // Why a listing with channels has none for this driver; empty when it said nothing.
  corekit::utf8_string problem;
};

// Parses a driver list reply; throws the truncation exception when it ends early.
corekit::array<AsioDriverInfo> parse_driver_list(const corekit::byte_buffer& reply);

// Never throws for a failure of a worker or a reply: a view that cannot be
// listed is left out, with one console line. with_channels: fill in the
// channel lists. The 64-bit drivers come first, in their order, then the
// drivers registered only in the 32-bit view, in theirs; a name in both views
// is one driver, the 64-bit one. keep_spares (names only): a worker that
// listed a driver stays as the spare of its view, for an output to take.
corekit::array<AsioDriverInfo> enumerate_drivers(bool with_channels, bool keep_spares = false);

// Opens each driver of a listing with channels that came without channels and
// without a reason alone, in a worker of its own view, all at once: it gets its
// channels or says why in problem. No console line: the listing's worker wrote
// one. Never throws.
void explain_drivers_without_channels(corekit::array<AsioDriverInfo>& drivers);

// The worker that plays a driver, as the latest enumeration found it: the
// bitness of the listed driver with this GUID (and this name, where two are
// listed with the GUID); the 64-bit worker for a driver it did not list.
DriverBitness driver_bitness(const Guid& driver, const corekit::utf8_string& name);

// False when the latest enumeration could not list the view at all: its
// worker failed, and may not even start.
bool view_listed(DriverBitness view);

// Where enumerate_drivers gets a view's ListDrivers reply payload from; it
// throws for a failure.
using DriverListSource = void (*)(uint32_t flag, corekit::byte_buffer& reply);
// For tests; not for use while another thread enumerates. A null source32
// beside a source64 lists no 32-bit drivers. Both null (the default): the
// workers beside the component, side by side.
void set_driver_list_source(DriverListSource source64, DriverListSource source32 = nullptr);

struct ListingReply;
// Where the channels of each driver come from when the worker of its view
// could not list them all; it fills one reply per driver. Null: a worker per
// driver, of the driver's view.
using DriverChannelsSource = void (*)(const DriverBitness* views, const Guid* drivers, size_t count, ListingReply* out);
void set_driver_channels_source(DriverChannelsSource source);

}  // namespace lowpath::catalogue
