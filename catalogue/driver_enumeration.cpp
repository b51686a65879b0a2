// The driver list: the parse of the worker's ListDrivers reply, and the
// enumeration that turns every failure into an empty list and a console line.
#include "catalogue/driver_enumeration.h"

#include <cstring>
#include <exception>
#include <string>

#include "catalogue/catalogue_platform.h"
#include "catalogue/counted_read.h"
#include "component/config_store.h"
#include "corekit/console.h"
#include "corekit/stream_reader_base.h"
#include "corekit/unicode.h"
#include "tunewright/streams.h"

namespace lowpath {
namespace {

class PayloadReader final : public corekit::StreamReaderBase {
 public:
  explicit PayloadReader(const corekit::byte_buffer& bytes) : bytes_(bytes) {}
  size_t read(void* buffer, size_t n, AbortSignal*) override {
    size_t k = n < bytes_.size() - at_ ? n : bytes_.size() - at_;
    if (k) std::memcpy(buffer, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  const corekit::byte_buffer& bytes_;
  size_t at_ = 0;
};

class NoAbort final : public AbortSignal {
 public:
  bool is_aborted() override { return false; }
  void* abort_event() override { return nullptr; }
};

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
  PayloadReader reader(reply);
  NoAbort abort;
  return read_counted<AsioDriverInfo>(read_u32(reader, abort), [&](AsioDriverInfo& driver) {
    uint8_t guid[16];
    reader.read_object(guid, 16, &abort);
    driver.guid = guid_from_bytes(guid);

    uint32_t units = read_u32(reader, abort);
    corekit::byte_buffer name;
    read_bytes(reader, uint64_t(units) * 2, name, abort);
    // The units arrive little-endian whatever the host's order.
    corekit::array<char16_t> wide(units);
    for (uint32_t i = 0; i < units; ++i) wide[i] = char16_t(name[2 * i] | name[2 * i + 1] << 8);
    driver.name = corekit::to_utf8(wide.data(), units);

    driver.channels = read_counted<AsioDriverChannel>(read_u32(reader, abort), [&](AsioDriverChannel& channel) {
      channel.sample_type = read_u32(reader, abort);
      char text[32];
      reader.read_object(text, 32, &abort);
      channel.name.set_text(text, 32);
    });
  });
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
