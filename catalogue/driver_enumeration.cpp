// The driver list: the parse of the worker's ListDrivers reply, the
// enumeration of both views that turns every failure into a console line, and
// which worker plays each driver found.
#include "catalogue/driver_enumeration.h"

#include <exception>
#include <string>
#include <vector>

#include "catalogue/catalogue_platform.h"
#include "config/config_store.h"
#include "corekit/console.h"
#include "corekit/lock.h"
#include "corekit/unicode.h"
#include "protocol/byte_order.h"
#include "protocol/driver_list.h"
#include "protocol/payloads.h"
#include "tunewright/streams.h"

namespace lowpath::catalogue {
namespace {

constinit DriverListSource g_sources[kDriverBitnesses] = {};
constinit DriverChannelsSource g_channels_source = nullptr;

// Written by every enumeration, read by whoever opens a driver, on any thread.
struct FoundDriver {
  Guid guid;
  corekit::utf8_string name;
  DriverBitness bitness;
};
corekit::Lock g_found_lock;
std::vector<FoundDriver> g_found LOWPATH_GUARDED_BY(g_found_lock);
std::vector<DriverBitness> g_unlisted LOWPATH_GUARDED_BY(g_found_lock);

size_t index(DriverBitness view) {
  return static_cast<size_t>(view);
}

// The 32-bit view has lines of its own: an install without the 32-bit worker
// lists the 64-bit drivers as before and says why only those.
void report_enumeration_failure(DriverBitness view, const char* message) {
  corekit::console_report_failure(
      view == DriverBitness::x64 ? "ASIO driver enumeration failure" : "32-bit ASIO driver enumeration failure",
      message);
}

bool sources_installed() {
  return g_sources[0] || g_sources[1];
}

void fetch_driver_list(DriverBitness view, uint32_t flag, corekit::byte_buffer& reply) {
  if (!sources_installed()) return worker_driver_list(view, flag, reply);
  if (DriverListSource source = g_sources[index(view)]) return source(flag, reply);
  const uint8_t no_drivers[4] = {};
  reply.assign(no_drivers, sizeof no_drivers);
}

void fetch_driver_lists(uint32_t flag, ListingReply (&out)[kDriverBitnesses], bool keep_spares) {
  if (!sources_installed()) return worker_driver_lists(flag, out, keep_spares);
  for (size_t b = 0; b < kDriverBitnesses; ++b) {
    try {
      fetch_driver_list(static_cast<DriverBitness>(b), flag, out[b].reply);
      out[b].listed = true;
    } catch (const std::exception& e) {
      out[b].failure = e.what();
    }
  }
}

// Each driver's channels from a worker of its own, those of both views side by
// side so that the user waits once. A driver whose channels cannot be had
// keeps none and says why; report: also in a console line.
void read_each_alone(const std::vector<DriverBitness>& of, const std::vector<AsioDriverInfo*>& drivers, bool report) {
  std::vector<Guid> guids;
  guids.reserve(drivers.size());
  for (const AsioDriverInfo* d : drivers) guids.push_back(d->guid);
  corekit::array<ListingReply> replies(drivers.size());
  (g_channels_source ? g_channels_source : worker_driver_channels)(of.data(), guids.data(), guids.size(),
                                                                   replies.data());
  for (size_t k = 0; k < drivers.size(); ++k) {
    std::string failure = replies[k].failure;
    try {
      if (replies[k].listed) {
        for (AsioDriverInfo& listed : parse_driver_list(replies[k].reply))
          if (listed.guid == drivers[k]->guid) drivers[k]->channels = std::move(listed.channels);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure.empty() && replies[k].listed) continue;
    drivers[k]->problem = failure.c_str();
    if (report && !listing_aborted()) {
      std::string line = "listing \"" + std::string(drivers[k]->name.c_str()) + "\" without channels: " + failure;
      report_enumeration_failure(of[k], line.c_str());
    }
  }
}

// One worker loads every driver of a view in turn; when a driver crashes or
// hangs it, the names come from a worker that loads none, and each driver's
// channels from a worker of its own. A driver whose channels cannot be had is
// listed without them, as the page lists it: the user sees it is there but
// unusable.
void list_each_driver_alone(const std::vector<DriverBitness>& failed,
                            corekit::array<AsioDriverInfo> (&views)[kDriverBitnesses]) {
  for (DriverBitness view : failed) {
    try {
      corekit::byte_buffer names;
      fetch_driver_list(view, 0, names);
      views[index(view)] = parse_driver_list(names);
    } catch (const std::exception&) {
      // When even the names cannot be had, the view's line says why.
      continue;
    }
    for (AsioDriverInfo& d : views[index(view)]) d.channels.clear();
  }
  std::vector<DriverBitness> of;
  std::vector<AsioDriverInfo*> drivers;
  for (DriverBitness view : failed) {
    for (AsioDriverInfo& d : views[index(view)]) {
      of.push_back(view);
      drivers.push_back(&d);
    }
  }
  read_each_alone(of, drivers, true);
}

// What one view's worker listed; nothing, with the view's line, when it did
// not answer or its reply is damaged.
corekit::array<AsioDriverInfo> drivers_of_view(DriverBitness view, const ListingReply& listing) {
  if (!listing.listed) {
    report_enumeration_failure(view, listing.failure.c_str());
    return {};
  }
  try {
    return parse_driver_list(listing.reply);
  } catch (const std::exception& e) {
    report_enumeration_failure(view, e.what());
    return {};
  }
}

// A name registered in both views is one driver, and the 64-bit worker plays
// it: its device keeps the id it had before there was a 32-bit worker.
corekit::array<AsioDriverInfo> merge_views(corekit::array<AsioDriverInfo> x64, corekit::array<AsioDriverInfo> x86) {
  const size_t own = x64.size();
  for (AsioDriverInfo& d : x86) {
    bool twin = false;
    for (size_t k = 0; k < own && !twin; ++k) twin = x64[k].name == d.name;
    if (!twin) x64.push_back(std::move(d));
  }
  return x64;
}

void remember_found(const corekit::array<AsioDriverInfo>& drivers, std::vector<DriverBitness> unlisted) {
  std::vector<FoundDriver> found;
  found.reserve(drivers.size());
  for (const AsioDriverInfo& d : drivers) found.push_back({d.guid, d.name, d.bitness});
  corekit::LockGuard hold(g_found_lock);
  g_found.swap(found);
  g_unlisted.swap(unlisted);
}

}  // namespace

corekit::array<AsioDriverInfo> parse_driver_list(const corekit::byte_buffer& reply) {
  std::vector<protocol::ListedDriver> listed;
  try {
    listed = protocol::decode_reply<protocol::WorkerCommand::ListDrivers>(reply.data(), reply.size());
  } catch (const protocol::truncated&) {
    throw tunewright_io::exception_io_data_truncation();
  }
  corekit::array<AsioDriverInfo> drivers(listed.size());
  for (size_t k = 0; k < listed.size(); ++k) {
    const protocol::ListedDriver& from = listed[k];
    AsioDriverInfo& driver = drivers[k];
    driver.guid = from.guid;
    driver.name = corekit::to_utf8(from.name.data(), from.name.size());
    driver.channels = corekit::array<AsioDriverChannel>(from.channels.size());
    for (size_t c = 0; c < from.channels.size(); ++c) {
      driver.channels[c].sample_type = from.channels[c].sample_type;
      driver.channels[c].name.set_text(from.channels[c].name.c_str(), from.channels[c].name.size());
    }
  }
  return drivers;
}

void set_driver_list_source(DriverListSource source64, DriverListSource source32) {
  g_sources[index(DriverBitness::x64)] = source64;
  g_sources[index(DriverBitness::x86)] = source32;
}

void set_driver_channels_source(DriverChannelsSource source) {
  g_channels_source = source;
}

corekit::array<AsioDriverInfo> enumerate_drivers(bool with_channels, bool keep_spares) {
  try {
    ListingReply listings[kDriverBitnesses];
    fetch_driver_lists(with_channels ? 1 : 0, listings, keep_spares && !with_channels);
    // Nothing of a listing stopped half-way is reported or remembered.
    if (listing_aborted()) return {};
    corekit::array<AsioDriverInfo> views[kDriverBitnesses];
    // A worker that did not answer: a driver may have taken it down.
    std::vector<DriverBitness> failed;
    for (size_t b = 0; b < kDriverBitnesses; ++b) {
      views[b] = drivers_of_view(static_cast<DriverBitness>(b), listings[b]);
      if (!listings[b].listed) failed.push_back(static_cast<DriverBitness>(b));
    }
    if (with_channels && !failed.empty()) list_each_driver_alone(failed, views);
    if (listing_aborted()) return {};
    for (size_t b = 0; b < kDriverBitnesses; ++b)
      for (AsioDriverInfo& d : views[b]) d.bitness = static_cast<DriverBitness>(b);
    corekit::array<AsioDriverInfo> drivers = merge_views(std::move(views[0]), std::move(views[1]));
    remember_found(drivers, failed);
    if (keep_spares) {
      // A view whose every driver is a twin of a 64-bit one plays none of them.
      bool plays[kDriverBitnesses] = {};
      for (const AsioDriverInfo& d : drivers) plays[index(d.bitness)] = true;
      keep_spares_of(plays);
    }
    return drivers;
  } catch (const std::exception& e) {
    report_enumeration_failure(DriverBitness::x64, e.what());
    return {};
  }
}

void explain_drivers_without_channels(corekit::array<AsioDriverInfo>& drivers) {
  try {
    std::vector<DriverBitness> of;
    std::vector<AsioDriverInfo*> unexplained;
    for (AsioDriverInfo& d : drivers) {
      if (!d.channels.empty() || !d.problem.empty()) continue;
      of.push_back(d.bitness);
      unexplained.push_back(&d);
    }
    if (!unexplained.empty()) read_each_alone(of, unexplained, false);
  } catch (const std::exception& e) {
    report_enumeration_failure(DriverBitness::x64, e.what());
  }
}

bool view_listed(DriverBitness view) {
  corekit::LockGuard hold(g_found_lock);
  for (DriverBitness v : g_unlisted)
    if (v == view) return false;
  return true;
}

DriverBitness driver_bitness(const Guid& driver, const corekit::utf8_string& name) {
  corekit::LockGuard hold(g_found_lock);
  const FoundDriver* same_guid = nullptr;
  for (const FoundDriver& d : g_found) {
    if (!(d.guid == driver)) continue;
    if (d.name == name) return d.bitness;
    if (!same_guid) same_guid = &d;
  }
  return same_guid ? same_guid->bitness : DriverBitness::x64;
}

}  // namespace lowpath::catalogue
