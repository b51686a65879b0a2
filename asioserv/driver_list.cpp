/*
 * Flattens the drivers into one block in which counts precede the parts of varying length, so a
 * reader can walk it from front to back.
 */
#include "asioserv/driver_list.h"

#include <algorithm>

#include "asioserv/request_frame.h"

namespace asioserv {

std::vector<uint8_t> encode_driver_list(const std::vector<ListedDriver>& drivers) {
  std::vector<uint8_t> out;
  append_u32(out, static_cast<uint32_t>(drivers.size()));
  for (const ListedDriver& d : drivers) {
    out.insert(out.end(), d.guid, d.guid + 16);
    // Counted in UTF-16 units, not bytes: a name of 4 units takes 8 bytes.
    append_u32(out, static_cast<uint32_t>(d.name.size()));
    for (char16_t u : d.name) {
      // Low byte first, whatever the host's byte order.
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    append_u32(out, static_cast<uint32_t>(d.channels.size()));
    for (const ListedChannel& c : d.channels) {
      append_u32(out, c.sample_type);
      // A longer name is cut without a terminator; a 5-byte name is followed by 27 zeros.
      size_t n = std::min<size_t>(c.name.size(), 32);
      out.insert(out.end(), c.name.begin(), c.name.begin() + static_cast<ptrdiff_t>(n));
      out.insert(out.end(), 32 - n, 0);
    }
  }
  return out;
}

}  // namespace asioserv
