// The driver list: the parse of the worker's ListDrivers reply, and the
// enumeration that turns every failure into an empty list and a console line.
#include "catalogue/driver_enumeration.h"

#include <cstring>
#include <exception>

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

corekit::array<AsioDriverInfo> enumerate_drivers(bool with_channels) {
  try {
    corekit::byte_buffer reply;
    (g_source ? g_source : worker_driver_list)(with_channels ? 1 : 0, reply);
    return parse_driver_list(reply);
  } catch (const std::exception& e) {
    corekit::console_report_failure("ASIO driver enumeration failure", e.what());
    return {};
  }
}

}  // namespace lowpath
