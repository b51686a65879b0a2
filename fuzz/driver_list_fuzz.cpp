// libFuzzer target: the ListDrivers reply as the component reads it. Any bytes
// either decode or are refused as truncated, by the protocol and by the
// catalogue alike; a decoded list encodes and decodes back to itself, the
// catalogue keeps every driver and channel of it, and an enumeration over the
// reply never throws.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalogue/driver_enumeration.h"
#include "corekit/exceptions.h"
#include "protocol/byte_order.h"
#include "protocol/driver_list.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

void reply_source(uint32_t, corekit::byte_buffer& reply) {
  reply.assign(g_data, g_size);
}

bool same(const std::vector<protocol::ListedDriver>& a, const std::vector<protocol::ListedDriver>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (!(a[k].guid == b[k].guid) || a[k].name != b[k].name || a[k].channels.size() != b[k].channels.size())
      return false;
    for (size_t c = 0; c < a[k].channels.size(); ++c)
      if (a[k].channels[c].sample_type != b[k].channels[c].sample_type ||
          a[k].channels[c].name != b[k].channels[c].name)
        return false;
  }
  return true;
}

void check_catalogue_reads(const std::vector<protocol::ListedDriver>* decoded, const uint8_t* data, size_t size) {
  corekit::array<lowpath::catalogue::AsioDriverInfo> parsed;
  try {
    parsed = lowpath::catalogue::parse_driver_list(corekit::byte_buffer(data, size));
  } catch (const tunewright_io::exception_io_data_truncation&) {
    if (decoded) std::abort();
    return;
  }
  if (!decoded || parsed.size() != decoded->size()) std::abort();
  for (size_t k = 0; k < parsed.size(); ++k) {
    const protocol::ListedDriver& from = (*decoded)[k];
    if (parsed[k].channels.size() != from.channels.size()) std::abort();
    // UTF-8 takes at most three bytes for a UTF-16 unit, and the name ends at a zero unit.
    if (parsed[k].name.length() > 3 * from.name.size() ||
        std::strlen(parsed[k].name.c_str()) != parsed[k].name.length())
      std::abort();
    for (size_t c = 0; c < from.channels.size(); ++c) {
      if (parsed[k].channels[c].sample_type != from.channels[c].sample_type) std::abort();
      if (std::strcmp(parsed[k].channels[c].name.c_str(), from.channels[c].name.c_str()) != 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<protocol::ListedDriver> decoded;
  bool ok = true;
  try {
    decoded = protocol::decode_driver_list(data, size);
  } catch (const protocol::truncated&) {
    ok = false;
  }
  if (ok) {
    std::vector<uint8_t> again = protocol::encode_driver_list(decoded);
    if (!same(protocol::decode_driver_list(again.data(), again.size()), decoded)) std::abort();
  }
  check_catalogue_reads(ok ? &decoded : nullptr, data, size);

  g_data = data;
  g_size = size;
  lowpath::catalogue::set_driver_list_source(reply_source);
  corekit::array<lowpath::catalogue::AsioDriverInfo> listed = lowpath::catalogue::enumerate_drivers(false);
  lowpath::catalogue::set_driver_list_source(nullptr);
  if (listed.size() != (ok ? decoded.size() : 0)) std::abort();
  return 0;
}
