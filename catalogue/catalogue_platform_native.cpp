// The catalogue's native pieces, where only tests and fuzz targets run: no
// worker, and a fixed digest of our own for device ids.

#include "catalogue/catalogue_platform.h"
#include "catalogue/channel_mapping.h"
#include "config/config_store.h"
#include "corekit/exceptions.h"

namespace lowpath::catalogue {

namespace {

// Two 64-bit FNV-1a lanes with different starting points.
struct Digest {
  uint64_t a = 0xcbf29ce484222325ull;
  uint64_t b = 0x84222325cbf29ce4ull;
  void add(const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
      a = (a ^ p[i]) * 0x100000001b3ull;
      b = (b ^ p[i] ^ 0x5a) * 0x100000001b3ull;
    }
  }
};
}  // namespace

void worker_driver_list(DriverBitness, uint32_t, corekit::byte_buffer&) {
  throw tunewright_io::exception_io("This build has no worker to list the drivers");
}

void worker_driver_lists(uint32_t, ListingReply (&out)[kDriverBitnesses], bool) {
  for (ListingReply& r : out) r.failure = "This build has no worker to list the drivers";
}

void keep_spares_of(const bool (&)[kDriverBitnesses]) {}

bool listing_aborted() {
  return false;
}

void start_listing_workers() noexcept {}

void worker_driver_channels(const DriverBitness*, const Guid*, size_t count, ListingReply* out) {
  // Only the text is written; listed stays as the caller had it, false in a fresh ListingReply.
  for (size_t k = 0; k < count; ++k) out[k].failure = "This build has no worker to list the channels";
}

Guid device_id_digest(const void* first, size_t first_size, const void* second, size_t second_size) {
  Digest d;
  d.add(first, first_size);
  d.add(second, second_size);
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    // Shifting puts the lowest byte first whatever the machine's byte order: 0x0102 starts as 02
    // 01.
    bytes[i] = uint8_t(d.a >> (8 * i));
    bytes[8 + i] = uint8_t(d.b >> (8 * i));
  }
  return config::guid_from_bytes(bytes);
}

}  // namespace lowpath::catalogue
