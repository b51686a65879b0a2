// The few pieces of the catalogue that differ between the Windows build and
// the native one: where the driver list replies come from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/driver_enumeration.h"
#include "corekit/byte_buffer.h"
#include "tunewright/guid.h"

namespace lowpath::catalogue {

// One worker's ListDrivers reply, or why there is none.
struct ListingReply {
  bool listed = false;         // reply holds a driver list
  corekit::byte_buffer reply;  // a ListDrivers reply payload
  std::string failure;         // why the list, or a driver's channels, are missing
};

// Windows: one ListDrivers exchange with a short-lived worker of that bitness.
// Native: there is no worker, so it fails; tests install a source of their own.
void worker_driver_list(DriverBitness view, uint32_t flag, corekit::byte_buffer& reply);

// Windows: ListDrivers from a short-lived worker of each bitness, side by side,
// so that drivers that load slowly cost one wait; a view whose ASIO key holds
// no driver key is listed empty without a worker. out[b]: the view of bitness
// b. keep_spares (flag 0): the workers stay as spares. Native: both fail.
void worker_driver_lists(uint32_t flag, ListingReply (&out)[kDriverBitnesses], bool keep_spares = false);
// Windows: a spare worker starts now for each view that has a driver key, so
// that the first listing, and then the first output, find it running.
// Native: there are none.
void start_listing_workers() noexcept;
// Windows: the spare workers of the views that play none of the drivers
// listed are let go. Native: there are none.
void keep_spares_of(const bool (&plays)[kDriverBitnesses]);

// Each driver's channels, as a worker of its view that opened that driver
// alone lists them. Windows: a worker per driver, all at once. Native: every
// one fails.
void worker_driver_channels(const DriverBitness* views, const Guid* drivers, size_t count, ListingReply* out);

// Windows: the listings of this thread were told to stop (its window went),
// so what they found is no list of the drivers. Native: never.
bool listing_aborted();

}  // namespace lowpath::catalogue
