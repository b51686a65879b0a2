// The catalogue's Windows pieces: the workers' driver lists, the worker of
// each bitness, and device ids through the host's hashing service.
#include <windows.h>

#include <vector>

#include "catalogue/catalogue_platform.h"
#include "catalogue/channel_mapping.h"
#include "catalogue/driver_worker.h"
#include "config/config_store.h"
#include "corekit/exceptions.h"
#include "corekit/service_lookup.h"
#include "corekit/service_ref.h"
#include "corekit/win/handle.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"
#include "worker_client/spare_worker.h"
#include "worker_client/worker_commands.h"

namespace lowpath::catalogue {

// Both the settings that start a worker and keep_spares_of, which drops one, take the name from
// here, so they refer to the same executable.
const char* worker_executable(DriverBitness bitness) {
  return bitness == DriverBitness::x86 ? worker_client::kWorker32 : worker_client::kWorker64;
}

// Every kind other than dialog gets playback settings.
worker_client::WorkerSettings worker_settings(DriverBitness bitness, worker_client::WorkerProcess::Kind kind) {
  const char* executable = worker_executable(bitness);
  return kind == worker_client::WorkerProcess::Kind::dialog ? worker_client::WorkerSettings::dialog(executable)
                                                            : worker_client::WorkerSettings::playback(executable);
}

// The bitness comes from what the last completed enumeration remembered: a match on both id and
// name first, then the first match on id alone. A driver it does not know gets the 64-bit worker.
worker_client::WorkerSettings worker_settings_for(const Guid& driver, const corekit::utf8_string& name,
                                                  worker_client::WorkerProcess::Kind kind) {
  return worker_settings(driver_bitness(driver, name), kind);
}

void worker_driver_list(DriverBitness view, uint32_t flag, corekit::byte_buffer& reply) {
  worker_client::enumerate_drivers(flag, reply, worker_settings(view, worker_client::WorkerProcess::Kind::playback));
}

namespace {
// Moves the reply and the failure text out, so the listing must not be read again afterwards.
void take_listings_one(worker_client::SingleDriverListing& listing, ListingReply& out) {
  out.listed = listing.listed;
  out.reply = std::move(listing.reply);
  out.failure = std::move(listing.failure);
}

// Entry k goes to out[k], so out needs room for at least as many entries as there are listings.
void take_listings(std::vector<worker_client::SingleDriverListing>& listings, ListingReply* out) {
  for (size_t k = 0; k < listings.size(); ++k) take_listings_one(listings[k], out[k]);
}
}  // namespace

namespace {
// A Wine process costs tens of ms of CPU and some MiB to start: a view without
// a single key under SOFTWARE\ASIO, which its worker would list as empty, gets
// none. A key that cannot be read is left to the worker, whose failure says why.
bool view_has_driver_keys(DriverBitness view) {
  // The flag picks the registry view explicitly, so the answer does not depend on the bitness of
  // this process.
  const REGSAM of_view = view == DriverBitness::x86 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  corekit::win::unique_hkey root;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ | of_view, root.put());
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return true;
  DWORD keys = 0;
  status = RegQueryInfoKeyW(root.get(), nullptr, nullptr, nullptr, &keys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
  // Only subkeys count, as each driver has its own; values directly under the key do not. A failed
  // query answers true, like a failed open.
  return status != ERROR_SUCCESS || keys > 0;
}
}  // namespace

void worker_driver_lists(uint32_t flag, ListingReply (&out)[kDriverBitnesses], bool keep_spares) {
  std::vector<worker_client::WorkerSettings> settings;
  // Runs parallel to settings: views[k] is the out slot that worker k fills. If only the 32-bit
  // view has keys, settings holds one entry and views holds 1, so listings[0] ends up in out[1].
  std::vector<size_t> views;
  for (size_t b = 0; b < kDriverBitnesses; ++b) {
    const auto view = static_cast<DriverBitness>(b);
    if (view_has_driver_keys(view)) {
      settings.push_back(worker_settings(view, worker_client::WorkerProcess::Kind::playback));
      views.push_back(b);
    } else {
      // Four zero bytes are a reply with a driver count of 0, so the caller parses this view like
      // any other and reports no failure for it.
      const uint8_t no_drivers[4] = {};
      out[b].reply.assign(no_drivers, sizeof no_drivers);
      out[b].listed = true;
    }
  }
  // Sized before the call and not changed during it, since the workers' results are written
  // through the raw pointer.
  std::vector<worker_client::SingleDriverListing> listings(settings.size());
  worker_client::enumerate_drivers_side_by_side(flag, settings.data(), settings.size(), listings.data(), keep_spares);
  for (size_t k = 0; k < views.size(); ++k) take_listings_one(listings[k], out[views[k]]);
}

// Uses the same registry test and playback settings as worker_driver_lists, so the spares started
// here fit the workers a listing asks for.
void start_listing_workers() noexcept {
  for (size_t b = 0; b < kDriverBitnesses; ++b) {
    const auto view = static_cast<DriverBitness>(b);
    if (view_has_driver_keys(view))
      worker_client::start_spare(worker_settings(view, worker_client::WorkerProcess::Kind::playback));
  }
}

// The array is indexed by bitness. With plays = {true, false} the 64-bit spare stays and the
// 32-bit one is dropped.
void keep_spares_of(const bool (&plays)[kDriverBitnesses]) {
  for (size_t b = 0; b < kDriverBitnesses; ++b)
    if (!plays[b]) worker_client::drop_spare(worker_executable(static_cast<DriverBitness>(b)));
}

// The arrays run in parallel: driver k is opened by a worker of views[k] and answered in out[k],
// so each needs count entries. The same view may appear many times, once for each of its drivers.
void worker_driver_channels(const DriverBitness* views, const Guid* drivers, size_t count, ListingReply* out) {
  std::vector<worker_client::WorkerSettings> settings;
  for (size_t k = 0; k < count; ++k)
    settings.push_back(worker_settings(views[k], worker_client::WorkerProcess::Kind::playback));
  std::vector<worker_client::SingleDriverListing> listings(count);
  worker_client::enumerate_each_driver(drivers, settings.data(), count, listings.data());
  take_listings(listings, out);
}

// Callers ask after a listing returns: enumerate_drivers then gives back an empty list and leaves
// the remembered drivers as they were.
bool listing_aborted() {
  return worker_client::listing_abort_signal().is_aborted();
}

Guid device_id_digest(const void* first, size_t first_size, const void* second, size_t second_size) {
  corekit::service_ref<HostHashing> hashing;
  // Throwing here also keeps a device without an id out of the catalogue, whose build adds an
  // entry only after its digest succeeded.
  get_single_service(tw_guids::hashing_class, hashing.put_base());
  // A host that counts an instance but hands out none must not crash us.
  if (!hashing) throw exception_service_not_found();
  // The caller owns the hash state, so each call has its own on the stack and concurrent digests
  // share none. It must go through init, then the data, then the result.
  alignas(16) unsigned char state[kHashStateSize] = {};
  hashing->hash_init(state);
  // An empty part is skipped, because the one-part overload passes a null pointer with size 0 as
  // the second. The order of the parts matters, as both feed one running state.
  if (first_size) hashing->hash_process(state, first, first_size);
  if (second_size) hashing->hash_process(state, second, second_size);
  uint8_t result[16];
  hashing->hash_result(state, result);
  return config::guid_from_bytes(result);
}

}  // namespace lowpath::catalogue
