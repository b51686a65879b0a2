// ListDrivers reply payloads as the worker lays them out, for the tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tunewright/guid.h"

namespace lowpath_test {

inline const Guid kGuidA{0xaaaa0001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline const Guid kGuidB{0xbbbb0002, 0x0003, 0x0004, {8, 7, 6, 5, 4, 3, 2, 1}};
inline const Guid kGuidC{0xcccc0003, 0x0005, 0x0006, {1, 1, 2, 2, 3, 3, 4, 4}};

// Least significant byte first, whatever the byte order of the machine: 18 becomes 12 00 00 00 in
// hex.
inline std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// 16 bytes: the three numbers with their low byte first, then data4 as it stands. kGuidA starts 01
// 00 aa aa.
inline std::string guid_bytes(const Guid& g) {
  std::string s = u32(g.data1);
  s += {char(g.data2), char(g.data2 >> 8), char(g.data3), char(g.data3 >> 8)};
  s.append(reinterpret_cast<const char*>(g.data4), 8);
  return s;
}

// A channel name field: the text padded with zero bytes to 32.
inline std::string pad(const std::string& name) {
  // The name may have at most 32 bytes; a longer one makes the unsigned subtraction wrap, and the
  // string constructor throws.
  return name + std::string(32 - name.size(), '\0');
}

// Channel names go in unchanged, so callers must pass exactly 32 bytes, usually through pad.
inline std::string driver_entry(const Guid& g, const std::u16string& name,
                                const std::vector<std::pair<uint32_t, std::string>>& channels) {
  // Counts UTF-16 units, so a surrogate pair counts as two.
  std::string s = guid_bytes(g) + u32(static_cast<uint32_t>(name.size()));
  for (char16_t u : name) s += {char(u & 0xff), char(u >> 8)};
  s += u32(static_cast<uint32_t>(channels.size()));
  for (const auto& c : channels) s += u32(c.first) + c.second;
  return s;
}

}  // namespace lowpath_test
