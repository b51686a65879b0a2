// Configurations in the component's stored form, for the tests and the
// benchmark: one custom channel mapping, or one driver's buffer size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/record_guids.h"
#include "tunewright/guid.h"

namespace e2e {

namespace stored {
inline void put_u32(std::vector<uint8_t>& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_guid(std::vector<uint8_t>& p, const Guid& g) {
  const auto* b = reinterpret_cast<const uint8_t*>(&g);
  for (int i = 0; i < 16; ++i) p.push_back(b[i]);
}
}  // namespace stored

inline std::vector<uint8_t> mapping_configuration(const Guid& driver, const std::string& driver_name,
                                                  const std::string& name, const Guid& device,
                                                  const std::vector<uint32_t>& map) {
  std::vector<uint8_t> p;
  auto u32 = [&p](uint32_t v) { stored::put_u32(p, v); };
  auto guid = [&p](const Guid& g) { stored::put_guid(p, g); };
  auto text = [&](const std::string& t) {
    u32(static_cast<uint32_t>(t.size()));
    for (char c : t) p.push_back(static_cast<uint8_t>(c));
  };
  guid(lowpath::catalogue::record_guids::kChannelMappings);
  u32(0);  // the payload's length, set below
  const size_t start = p.size();
  u32(1);
  guid(driver);
  text(driver_name);
  text(name);
  guid(device);
  u32(static_cast<uint32_t>(map.size()));
  for (uint32_t s : map) u32(s);
  const uint32_t length = static_cast<uint32_t>(p.size() - start);
  for (int i = 0; i < 4; ++i) p[16 + i] = static_cast<uint8_t>(length >> (8 * i));
  return p;
}

// The buffer size chosen for one driver, as the page stores it.
inline std::vector<uint8_t> buffer_choice_configuration(const Guid& driver, uint32_t frames) {
  std::vector<uint8_t> p;
  stored::put_guid(p, lowpath::catalogue::record_guids::kBufferChoices);
  stored::put_u32(p, 24);
  stored::put_u32(p, 1);
  stored::put_guid(p, driver);
  stored::put_u32(p, frames);
  return p;
}

}  // namespace e2e
