/*
 * Turns the driver list into bytes and back. Both directions walk the fields in the same order,
 * each list or UTF-16 name behind its count, so a change to one needs the matching change in the
 * other.
 */
#include "protocol/driver_list.h"

#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/payloads.h"

namespace protocol {

std::vector<uint8_t> encode_driver_list(const std::vector<ListedDriver>& drivers) {
  std::vector<uint8_t> out;
  append_u32(out, static_cast<uint32_t>(drivers.size()));
  for (const ListedDriver& d : drivers) {
    encode_value(out, d.guid);
    append_u32(out, static_cast<uint32_t>(d.name.size()));
    for (char16_t u : d.name) {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    append_u32(out, static_cast<uint32_t>(d.channels.size()));
    for (const ListedChannel& c : d.channels) {
      append_u32(out, c.sample_type);
      // A longer name is cut and a shorter one padded with zeros. A name of exactly 32 bytes has
      // no terminator, so the decoder's search also stops at the field's end.
      size_t n = std::min<size_t>(c.name.size(), 32);
      out.insert(out.end(), c.name.begin(), c.name.begin() + static_cast<std::ptrdiff_t>(n));
      out.insert(out.end(), 32 - n, 0);
    }
  }
  return out;
}

std::vector<ListedDriver> decode_driver_list(const uint8_t* bytes, size_t size) {
  ByteReader r(bytes, size);
  std::vector<ListedDriver> drivers;
  for (uint32_t n = r.u32(); n > 0; --n) {
    ListedDriver d;
    d.guid = decode_value<Guid>(r);
    uint32_t units = r.u32();
    // Checked before the resize, so a huge count in a short message allocates nothing. The product
    // is 64-bit because 0x80000000 units doubled would wrap to 0 in 32 bits.
    if (2 * uint64_t{units} > r.remaining()) throw truncated();
    const uint8_t* name = r.take(2 * size_t{units});
    d.name.resize(units);
    for (uint32_t i = 0; i < units; ++i)
      d.name[i] = static_cast<char16_t>(name[size_t{2} * i] | name[size_t{2} * i + 1] << 8);
    for (uint32_t c = r.u32(); c > 0; --c) {
      ListedChannel channel;
      channel.sample_type = r.u32();
      const auto* text = reinterpret_cast<const char*>(r.take(32));
      channel.name.assign(text, std::find(text, text + 32, '\0'));
      d.channels.push_back(std::move(channel));
    }
    drivers.push_back(std::move(d));
  }
  return drivers;
}

}  // namespace protocol
