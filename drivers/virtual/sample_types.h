// What the virtual driver and the capture reader need to know of each ASIO
// sample type code: container size, value bits, byte order, integer or float.
// Portable: the codes are plain numbers here, so no Windows header is needed.
#pragma once
#include <cstdint>

namespace vasio {

struct SampleTraits {
  int container_bytes = 0;  // 0: not a sample type code
  int value_bits = 0;       // significant bits of an integer value; 32 or 64 for floats
  bool is_float = false;
  bool big_endian = false;
  bool dsd = false;
};

constexpr SampleTraits sample_traits(int32_t code) {
  switch (code) {
    case 0:
      return {2, 16, false, true};
    case 1:
      return {3, 24, false, true};
    case 2:
      return {4, 32, false, true};
    case 3:
      return {4, 32, true, true};
    case 4:
      return {8, 64, true, true};
    case 8:
      return {4, 16, false, true};
    case 9:
      return {4, 18, false, true};
    case 10:
      return {4, 20, false, true};
    case 11:
      return {4, 24, false, true};
    case 16:
      return {2, 16, false, false};
    case 17:
      return {3, 24, false, false};
    case 18:
      return {4, 32, false, false};
    case 19:
      return {4, 32, true, false};
    case 20:
      return {8, 64, true, false};
    case 24:
      return {4, 16, false, false};
    case 25:
      return {4, 18, false, false};
    case 26:
      return {4, 20, false, false};
    case 27:
      return {4, 24, false, false};
    // One byte holds eight 1-bit DSD samples.
    case 32:
    case 33:
    case 40:
      return {1, 8, false, false, true};
    default:
      return {};
  }
}

constexpr bool is_sample_type(int32_t code) {
  return sample_traits(code).container_bytes != 0;
}

}  // namespace vasio
