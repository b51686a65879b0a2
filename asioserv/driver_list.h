// The byte layout of the driver list reply: per driver its GUID, its UTF-16
// name and its output channels with sample type and a 32-byte name. Portable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace asioserv {

struct ListedChannel {
  uint32_t sample_type = 0;
  std::string name;  // at most 32 bytes are sent
};

struct ListedDriver {
  uint8_t guid[16] = {};  // standard GUID memory layout
  std::u16string name;
  std::vector<ListedChannel> channels;
};

std::vector<uint8_t> encode_driver_list(const std::vector<ListedDriver>& drivers);

}  // namespace asioserv
