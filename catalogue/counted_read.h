// Reading a stored count of elements without trusting the count.
#pragma once
#include <cstddef>
#include <cstdint>

#include "corekit/array.h"

namespace lowpath::catalogue {

// Reads count elements with read_one(element), growing the array by doubling
// so that a damaged huge count fails where the bytes end, long before memory
// for all of it is taken.
template <class T, class ReadOne>
corekit::array<T> read_counted(uint32_t count, ReadOne&& read_one) {
  corekit::array<T> out;
  for (size_t i = 0; i < count; ++i) {
    if (i == out.size()) {
      size_t grown = out.size() < 8 ? 8 : out.size() * 2;
      out.resize(grown < count ? grown : count);
    }
    read_one(out[i]);
  }
  return out;
}

}  // namespace lowpath::catalogue
