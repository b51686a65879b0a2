// The per-type loops are templates so the callback's inner loop has no branch
// on the type; the table lookup runs once per channel and buffer.
#include "asioserv/sample_convert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  constexpr double scale = static_cast<double>(int64_t{1} << (Bits - 1));
  constexpr double lo = -scale;
  constexpr double hi = scale - 1.0;
  const double factor = gain * scale;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d f = _mm_set1_pd(factor), l = _mm_set1_pd(lo), h = _mm_set1_pd(hi);
  for (; i + 4 <= frames; i += 4, src += 4 * stride, dest += 4 * Bytes)
    store_quad<Bytes, BigEndian>(dest, to_int32(load_clipped(src, stride, f, l, h)));
#endif
  for (; i < frames; ++i, src += stride, dest += Bytes)
    store_bytes<Bytes, BigEndian>(dest, static_cast<uint64_t>(std::llrint(clip(*src * factor, lo, hi))));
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
