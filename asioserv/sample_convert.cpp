// The per-type loops are templates so the callback's inner loop has no branch
// on the type; the table lookup runs once per channel and buffer.
#include "asioserv/sample_convert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace asioserv {

namespace {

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
    double x = *src * gain;
    // A float past full scale is as loud on a converter as a clipped integer;
    // NaN plays as silence here too.
    double c = x >= -1.0 ? (x <= 1.0 ? x : 1.0) : (x < -1.0 ? -1.0 : 0.0);
    F f = static_cast<F>(c);
    Bits b;
    std::memcpy(&b, &f, sizeof(b));
    store_bytes<sizeof(F), BigEndian>(dest, b);
  }
}

using Converter = void (*)(const double*, size_t, size_t, double, uint8_t*);

struct TypeEntry {
  long code;
  SampleFormat format;
  Converter convert;
};

template <int Bytes, int Bits, bool BigEndian>
constexpr TypeEntry int_type(long code) {
  return {code, {Bytes, Bits, false, BigEndian}, to_int<Bytes, Bits, BigEndian>};
}
template <typename F, bool BigEndian>
constexpr TypeEntry float_type(long code) {
  return {code, {sizeof(F), 8 * sizeof(F), true, BigEndian}, to_float<F, BigEndian>};
}

// The driver interface's codes (its header needs windows.h).
constexpr TypeEntry types[] = {
    int_type<2, 16, false>(16),  // Int16LSB
    int_type<3, 24, false>(17),  // Int24LSB
    int_type<4, 32, false>(18),  // Int32LSB
    float_type<float, false>(19),
    float_type<double, false>(20),
    int_type<4, 16, false>(24),  // Int32LSB16 .. 24: the value in the low bits
    int_type<4, 18, false>(25),
    int_type<4, 20, false>(26),
    int_type<4, 24, false>(27),
    int_type<2, 16, true>(0),  // Int16MSB
    int_type<3, 24, true>(1),  // Int24MSB
    int_type<4, 32, true>(2),  // Int32MSB
    float_type<float, true>(3),
    float_type<double, true>(4),
    int_type<4, 16, true>(8),  // Int32MSB16 .. 24
    int_type<4, 18, true>(9),
    int_type<4, 20, true>(10),
    int_type<4, 24, true>(11),
    {32, {0, 0, false, false, true}, nullptr},  // DSDInt8LSB1, DSDInt8MSB1, DSDInt8NER8
    {33, {0, 0, false, false, true}, nullptr},
    {40, {0, 0, false, false, true}, nullptr},
};

const TypeEntry* find(long code) {
  for (const TypeEntry& t : types)
    if (t.code == code) return &t;
  return nullptr;
}

}  // namespace

SampleFormat sample_format(long type) {
  const TypeEntry* t = find(type);
  return t ? t->format : SampleFormat{};
}

void convert_samples(const double* src, size_t stride, size_t frames, double gain, long type, void* dest) {
  const TypeEntry* t = find(type);
  // DSD and unknown types are refused before a stream exists.
  if (t && t->convert) t->convert(src, stride, frames, gain, static_cast<uint8_t*>(dest));
}

}  // namespace asioserv
