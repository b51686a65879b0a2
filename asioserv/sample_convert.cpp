// The per-type loops are templates so the callback's inner loop has no branch
// on the type; the switch runs once per channel and buffer.
#include "asioserv/sample_convert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace asioserv {

namespace {

// Codes of the driver interface (its header needs windows.h).
enum : long {
  Int16MSB = 0,
  Int24MSB = 1,
  Int32MSB = 2,
  Float32MSB = 3,
  Float64MSB = 4,
  Int32MSB16 = 8,
  Int32MSB18 = 9,
  Int32MSB20 = 10,
  Int32MSB24 = 11,
  Int16LSB = 16,
  Int24LSB = 17,
  Int32LSB = 18,
  Float32LSB = 19,
  Float64LSB = 20,
  Int32LSB16 = 24,
  Int32LSB18 = 25,
  Int32LSB20 = 26,
  Int32LSB24 = 27,
  DSDInt8LSB1 = 32,
  DSDInt8MSB1 = 33,
  DSDInt8NER8 = 40,
};

static_assert(std::endian::native == std::endian::little, "stores assume a little-endian machine");

// The low Bytes bytes of v in the wanted order.
template <int Bytes, bool BigEndian>
inline void store_bytes(uint8_t* p, uint64_t v) {
  if constexpr (BigEndian) v = __builtin_bswap64(v) >> (64 - 8 * Bytes);
  std::memcpy(p, &v, Bytes);
}

// Bits of value in a container of Bytes bytes.
template <int Bytes, int Bits, bool BigEndian>
void to_int(const double* src, size_t stride, size_t frames, double gain, uint8_t* dest) {
  constexpr double scale = static_cast<double>(int64_t{1} << (Bits - 1));
  constexpr double lo = -scale;
  constexpr double hi = scale - 1.0;
  for (size_t i = 0; i < frames; ++i, src += stride, dest += Bytes) {
    double x = *src * gain * scale;
    // Comparisons false for NaN leave it at 0.
    double c = x >= lo ? (x <= hi ? x : hi) : (x < lo ? lo : 0.0);
    store_bytes<Bytes, BigEndian>(dest, static_cast<uint64_t>(std::llrint(c)));
  }
}

template <typename F, bool BigEndian>
void to_float(const double* src, size_t stride, size_t frames, double gain, uint8_t* dest) {
  using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
  for (size_t i = 0; i < frames; ++i, src += stride, dest += sizeof(F)) {
    F f = static_cast<F>(*src * gain);
    Bits b;
    std::memcpy(&b, &f, sizeof(b));
    store_bytes<sizeof(F), BigEndian>(dest, b);
  }
}

}  // namespace

SampleFormat sample_format(long type) {
  switch (type) {
    case Int16LSB:
      return {2, 16, false, false};
    case Int24LSB:
      return {3, 24, false, false};
    case Int32LSB:
      return {4, 32, false, false};
    case Float32LSB:
      return {4, 32, true, false};
    case Float64LSB:
      return {8, 64, true, false};
    case Int32LSB16:
      return {4, 16, false, false};
    case Int32LSB18:
      return {4, 18, false, false};
    case Int32LSB20:
      return {4, 20, false, false};
    case Int32LSB24:
      return {4, 24, false, false};
    case Int16MSB:
      return {2, 16, false, true};
    case Int24MSB:
      return {3, 24, false, true};
    case Int32MSB:
      return {4, 32, false, true};
    case Float32MSB:
      return {4, 32, true, true};
    case Float64MSB:
      return {8, 64, true, true};
    case Int32MSB16:
      return {4, 16, false, true};
    case Int32MSB18:
      return {4, 18, false, true};
    case Int32MSB20:
      return {4, 20, false, true};
    case Int32MSB24:
      return {4, 24, false, true};
    case DSDInt8LSB1:
    case DSDInt8MSB1:
    case DSDInt8NER8:
      return {0, 0, false, false, true};
    default:
      return {};
  }
}

void convert_samples(const double* src, size_t stride, size_t frames, double gain, long type, void* dest) {
  auto* d = static_cast<uint8_t*>(dest);
  switch (type) {
    case Int16LSB:
      return to_int<2, 16, false>(src, stride, frames, gain, d);
    case Int24LSB:
      return to_int<3, 24, false>(src, stride, frames, gain, d);
    case Int32LSB:
      return to_int<4, 32, false>(src, stride, frames, gain, d);
    case Float32LSB:
      return to_float<float, false>(src, stride, frames, gain, d);
    case Float64LSB:
      return to_float<double, false>(src, stride, frames, gain, d);
    case Int32LSB16:
      return to_int<4, 16, false>(src, stride, frames, gain, d);
    case Int32LSB18:
      return to_int<4, 18, false>(src, stride, frames, gain, d);
    case Int32LSB20:
      return to_int<4, 20, false>(src, stride, frames, gain, d);
    case Int32LSB24:
      return to_int<4, 24, false>(src, stride, frames, gain, d);
    case Int16MSB:
      return to_int<2, 16, true>(src, stride, frames, gain, d);
    case Int24MSB:
      return to_int<3, 24, true>(src, stride, frames, gain, d);
    case Int32MSB:
      return to_int<4, 32, true>(src, stride, frames, gain, d);
    case Float32MSB:
      return to_float<float, true>(src, stride, frames, gain, d);
    case Float64MSB:
      return to_float<double, true>(src, stride, frames, gain, d);
    case Int32MSB16:
      return to_int<4, 16, true>(src, stride, frames, gain, d);
    case Int32MSB18:
      return to_int<4, 18, true>(src, stride, frames, gain, d);
    case Int32MSB20:
      return to_int<4, 20, true>(src, stride, frames, gain, d);
    case Int32MSB24:
      return to_int<4, 24, true>(src, stride, frames, gain, d);
    default:
      return;  // DSD and unknown types are refused before a stream exists
  }
}

}  // namespace asioserv
