// The per-type loops are templates so the callback's inner loop has no branch
// on the type; the table lookup runs once per channel and buffer.
#include "asioserv/sample_convert.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "drivers/asio/sample_types.h"

namespace asioserv {

namespace {

static_assert(std::endian::native == std::endian::little, "stores assume a little-endian machine");

// The low Bytes bytes of v in the wanted order.
template <int Bytes, bool BigEndian>
inline void store_bytes(uint8_t* p, uint64_t v) {
  if constexpr (BigEndian) v = __builtin_bswap64(v) >> (64 - 8 * Bytes);
  std::memcpy(p, &v, Bytes);
}

// The one clip of every type: NaN (every comparison false) becomes +0, then
// [lo, hi]. Scaling by a power of two commutes with rounding unless it
// overflows (clipped either way) or leaves a subnormal (far below one step),
// so folding gain and scale into one factor changes no output.
inline double clip(double x, double lo, double hi) {
  return x >= lo ? (x <= hi ? x : hi) : (x < lo ? lo : 0.0);
}

#if defined(__SSE2__)
// Four samples at a time: the same clip with min/max after masking NaN to +0
// (x == x is false only for NaN). Conversions round as the scalar ones do, by
// the thread's rounding mode, round-half-even unless a driver changed it.
struct Quad {
  __m128d a, b;  // samples 0-1 and 2-3
};

inline Quad load_clipped(const double* src, size_t stride, __m128d factor, __m128d lo, __m128d hi) {
  __m128d a = _mm_mul_pd(_mm_set_pd(src[stride], src[0]), factor);
  __m128d b = _mm_mul_pd(_mm_set_pd(src[3 * stride], src[2 * stride]), factor);
  a = _mm_and_pd(a, _mm_cmpeq_pd(a, a));
  b = _mm_and_pd(b, _mm_cmpeq_pd(b, b));
  return {_mm_min_pd(_mm_max_pd(a, lo), hi), _mm_min_pd(_mm_max_pd(b, lo), hi)};
}

// Each of the Bits <= 32 fits an int32, so the packed conversion is exact.
inline __m128i to_int32(Quad q) {
  return _mm_unpacklo_epi64(_mm_cvtpd_epi32(q.a), _mm_cvtpd_epi32(q.b));
}

// Byte order reversed in each 32-bit lane, and in each 64-bit lane.
inline __m128i swap32(__m128i v) {
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, 0xB1), 0xB1);
}
inline __m128i swap64(__m128i v) {
  return _mm_shuffle_epi32(swap32(v), 0xB1);
}

// Four 32-bit lanes as four samples of Bytes bytes: the low bytes of each
// lane, in the wanted order.
template <int Bytes, bool BigEndian>
inline void store_quad(uint8_t* dest, __m128i v) {
  if constexpr (Bytes == 4) {
    if constexpr (BigEndian) v = swap32(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), v);
  } else if constexpr (Bytes == 2) {
    v = _mm_packs_epi32(v, v);
    if constexpr (BigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), v);
  } else {
    static_assert(Bytes == 3);
    // Big-endian: the three value bytes reversed are the first three of the
    // reversed lane shifted up by one byte.
    if constexpr (BigEndian) v = swap32(_mm_slli_epi32(v, 8));
    // Each 64-bit lane's two samples into its low six bytes, then the lanes joined.
    const __m128i low = _mm_set1_epi64x(0xFFFFFF), high = _mm_set1_epi64x(0xFFFFFF000000);
    v = _mm_or_si128(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi64(v, 8), high));
#if defined(__x86_64__)
    auto first = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    auto second = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
#else
    // 32-bit x86 has no move of a 64-bit lane into a register.
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    uint64_t first = lanes[0], second = lanes[1];
#endif
    uint64_t head = first | second << 48;
    auto tail = static_cast<uint32_t>(second >> 16);
    std::memcpy(dest, &head, 8);
    std::memcpy(dest + 8, &tail, 4);
  }
}
#endif

// Bits of value in a container of Bytes bytes.
template <int Bytes, int Bits, bool BigEndian>
void to_int(const double* src, size_t stride, size_t frames, double gain, uint8_t* dest) {
  constexpr double kScale = static_cast<double>(int64_t{1} << (Bits - 1));
  constexpr double kLow = -kScale;
  constexpr double kHigh = kScale - 1.0;
  const double factor = gain * kScale;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d f = _mm_set1_pd(factor), l = _mm_set1_pd(kLow), h = _mm_set1_pd(kHigh);
  for (; i + 4 <= frames; i += 4, src += 4 * stride, dest += ptrdiff_t{4} * Bytes)
    store_quad<Bytes, BigEndian>(dest, to_int32(load_clipped(src, stride, f, l, h)));
#endif
  for (; i < frames; ++i, src += stride, dest += Bytes)
    store_bytes<Bytes, BigEndian>(dest, static_cast<uint64_t>(std::llrint(clip(*src * factor, kLow, kHigh))));
}

template <typename F, bool BigEndian>
void to_float(const double* src, size_t stride, size_t frames, double gain, uint8_t* dest) {
  using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
  // A float past full scale is as loud on a converter as a clipped integer;
  // NaN plays as silence here too.
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d g = _mm_set1_pd(gain), l = _mm_set1_pd(-1.0), h = _mm_set1_pd(1.0);
  for (; i + 4 <= frames; i += 4, src += 4 * stride, dest += 4 * sizeof(F)) {
    Quad q = load_clipped(src, stride, g, l, h);
    if constexpr (sizeof(F) == 4) {
      store_quad<4, BigEndian>(dest, _mm_castps_si128(_mm_movelh_ps(_mm_cvtpd_ps(q.a), _mm_cvtpd_ps(q.b))));
    } else {
      __m128i a = _mm_castpd_si128(q.a), b = _mm_castpd_si128(q.b);
      if constexpr (BigEndian) {
        a = swap64(a);
        b = swap64(b);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16), b);
    }
  }
#endif
  for (; i < frames; ++i, src += stride, dest += sizeof(F)) {
    F f = static_cast<F>(clip(*src * gain, -1.0, 1.0));
    Bits b;
    std::memcpy(&b, &f, sizeof(b));
    store_bytes<sizeof(F), BigEndian>(dest, b);
  }
}

using Converter = void (*)(const double*, size_t, size_t, double, uint8_t*);

// A row's loop, picked at compile time. A type of a shape no loop here has
// (a container size the stores lack) needs its conversion written.
template <size_t Row>
constexpr Converter converter() {
  constexpr asio::SampleTypeInfo t = asio::kSampleTypes[Row];
  if constexpr (t.dsd) {
    return nullptr;
  } else if constexpr (t.is_float) {
    static_assert(t.container_bytes == 4 || t.container_bytes == 8);
    return to_float<std::conditional_t<t.container_bytes == 4, float, double>, t.big_endian>;
  } else {
    return to_int<t.container_bytes, t.value_bits, t.big_endian>;
  }
}

template <size_t... Rows>
constexpr std::array<Converter, sizeof...(Rows)> converters(std::index_sequence<Rows...>) {
  return {converter<Rows>()...};
}

constexpr auto kConverters = converters(std::make_index_sequence<asio::kSampleTypeCount>());

}  // namespace

SampleFormat sample_format(long type) {
  const asio::SampleTypeInfo* t = asio::find_sample_type(type);
  if (!t) return {};
  // A DSD sample has no bytes of its own: nothing plays it.
  if (t->dsd) return {0, 0, false, false, true};
  return {t->container_bytes, t->value_bits, t->is_float, t->big_endian, false};
}

void convert_samples(const double* src, size_t stride, size_t frames, double gain, long type, void* dest) {
  const asio::SampleTypeInfo* t = asio::find_sample_type(type);
  // DSD and unknown types are refused before a stream exists.
  if (!t) return;
  if (Converter convert = kConverters[static_cast<size_t>(t - asio::kSampleTypes)])
    convert(src, stride, frames, gain, static_cast<uint8_t*>(dest));
}

}  // namespace asioserv
