// What the virtual driver and the capture reader need to know of each ASIO
// sample type code: the interface's own rows. Portable.
#pragma once
#include <cstdint>

#include "drivers/asio/sample_types.h"

namespace vasio {

// container_bytes 0: not a sample type code.
using SampleTraits = asio::SampleTypeInfo;

constexpr SampleTraits sample_traits(int32_t code) {
  const asio::SampleTypeInfo* t = asio::find_sample_type(code);
  return t ? *t : SampleTraits{};
}

constexpr bool is_sample_type(int32_t code) {
  return sample_traits(code).container_bytes != 0;
}

}  // namespace vasio
