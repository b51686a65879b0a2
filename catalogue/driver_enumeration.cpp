// The driver list: the parse of the worker's ListDrivers reply, and the
// enumeration that turns every failure into an empty list and a console line.
#include "catalogue/driver_enumeration.h"

#include <exception>
#include <string>
#include <vector>

#include "catalogue/catalogue_platform.h"
#include "config/config_store.h"
#include "corekit/console.h"
#include "corekit/unicode.h"
#include "protocol/byte_order.h"
#include "protocol/driver_list.h"
#include "tunewright/streams.h"

namespace lowpath {
namespace {

constinit DriverListSource g_source = nullptr;
constinit DriverChannelsSource g_channels_source = nullptr;

void fetch_driver_list(uint32_t flag, corekit::byte_buffer& reply) {
  (g_source ? g_source : worker_driver_list)(flag, reply);
}

void report_enumeration_failure(const char* message) {
  corekit::console_report_failure("ASIO driver enumeration failure", message);
}

// One worker loads every driver in turn; when a driver crashes or hangs it,
// the names come from a worker that loads none, and each driver's channels
// from a worker of its own. A driver whose channels cannot be had is listed
// without them, as the page lists it: the user sees it is there but unusable.
corekit::array<AsioDriverInfo> list_each_driver_alone() {
  corekit::byte_buffer names;
  fetch_driver_list(0, names);
  corekit::array<AsioDriverInfo> drivers = parse_driver_list(names);
  for (AsioDriverInfo& d : drivers) d.channels.clear();
  corekit::array<Guid> guids(drivers.size());
  for (size_t k = 0; k < drivers.size(); ++k) guids[k] = drivers[k].guid;
  corekit::array<DriverChannelsReply> replies(drivers.size());
  (g_channels_source ? g_channels_source : worker_driver_channels)(guids.data(), guids.size(), replies.data());
  for (size_t k = 0; k < drivers.size(); ++k) {
    std::string failure = replies[k].failure;
    try {
      if (replies[k].listed) {
        for (AsioDriverInfo& listed : parse_driver_list(replies[k].reply))
          if (listed.guid == drivers[k].guid) drivers[k].channels = std::move(listed.channels);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty() || !replies[k].listed) {
      std::string line = "listing \"" + std::string(drivers[k].name.c_str()) + "\" without channels: " + failure;
      report_enumeration_failure(line.c_str());
    }
  }
  return drivers;
}

}  // namespace

corekit::array<AsioDriverInfo> parse_driver_list(const corekit::byte_buffer& reply) {
  std::vector<protocol::ListedDriver> listed;
  try {
    listed = protocol::decode_driver_list(reply.data(), reply.size());
  } catch (const protocol::truncated&) {
    throw tunewright_io::exception_io_data_truncation();
  }
  corekit::array<AsioDriverInfo> drivers(listed.size());
  for (size_t k = 0; k < listed.size(); ++k) {
    const protocol::ListedDriver& from = listed[k];
    AsioDriverInfo& driver = drivers[k];
    driver.guid = guid_from_bytes(from.guid);
    driver.name = corekit::to_utf8(from.name.data(), from.name.size());
    driver.channels = corekit::array<AsioDriverChannel>(from.channels.size());
    for (size_t c = 0; c < from.channels.size(); ++c) {
      driver.channels[c].sample_type = from.channels[c].sample_type;
      driver.channels[c].name.set_text(from.channels[c].name.c_str(), from.channels[c].name.size());
    }
  }
  return drivers;
}

void set_driver_list_source(DriverListSource source) {
  g_source = source;
}

void set_driver_channels_source(DriverChannelsSource source) {
  g_channels_source = source;
}

corekit::array<AsioDriverInfo> enumerate_drivers(bool with_channels) {
  corekit::byte_buffer reply;
  try {
    fetch_driver_list(with_channels ? 1 : 0, reply);
  } catch (const std::exception& e) {
    report_enumeration_failure(e.what());
    if (!with_channels) return {};
    // The worker did not answer: a driver may have taken it down. When even
    // the names cannot be had, the line above says why.
    try {
      return list_each_driver_alone();
    } catch (const std::exception&) {
      return {};
    }
  }
  try {
    return parse_driver_list(reply);
  } catch (const std::exception& e) {
    report_enumeration_failure(e.what());
    return {};
  }
}

}  // namespace lowpath
