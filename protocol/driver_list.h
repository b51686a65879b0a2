// The driver list of the ListDrivers reply: per driver its GUID, its UTF-16
// name and its output channels with sample type and a 32-byte name. Portable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tunewright/guid.h"

namespace protocol {

struct ListedChannel {
  uint32_t sample_type = 0;
  std::string name;  // at most 32 bytes are sent; read back up to the first zero
};

struct ListedDriver {
  Guid guid{};
  std::u16string name;
  std::vector<ListedChannel> channels;
};

std::vector<uint8_t> encode_driver_list(const std::vector<ListedDriver>& drivers);

// Throws protocol::truncated when the bytes end inside an entry; bytes after
// the last entry are ignored. Memory follows the bytes, never the counts.
std::vector<ListedDriver> decode_driver_list(const uint8_t* bytes, size_t size);

}  // namespace protocol
