// The driver interface's sample types, each written once: the enum of codes
// (asio_types.h), the worker's conversion, the virtual driver, the editor's
// format names, the release note and the tests are all made from these rows.
// Portable: no system header.
//
// tools/make_release.py reads the rows too, so each keeps to one line of this
// form. A little-endian type comes before its big-endian twin: the random
// sessions draw in row order, and a seed keeps its session only while the
// order holds.
#pragma once
#include <cstddef>

namespace asio {

// name, code, container bytes, byte order, value bits, integer or floating, pcm or dsd
#define LOWPATH_ASIO_SAMPLE_TYPES(ROW)              \
  ROW(Int16LSB, 16, 2, little, 16, integer, pcm)    \
  ROW(Int16MSB, 0, 2, big, 16, integer, pcm)        \
  ROW(Int24LSB, 17, 3, little, 24, integer, pcm)    \
  ROW(Int24MSB, 1, 3, big, 24, integer, pcm)        \
  ROW(Int32LSB, 18, 4, little, 32, integer, pcm)    \
  ROW(Int32MSB, 2, 4, big, 32, integer, pcm)        \
  ROW(Float32LSB, 19, 4, little, 32, floating, pcm) \
  ROW(Float32MSB, 3, 4, big, 32, floating, pcm)     \
  ROW(Float64LSB, 20, 8, little, 64, floating, pcm) \
  ROW(Float64MSB, 4, 8, big, 64, floating, pcm)     \
  ROW(Int32LSB16, 24, 4, little, 16, integer, pcm)  \
  ROW(Int32MSB16, 8, 4, big, 16, integer, pcm)      \
  ROW(Int32LSB18, 25, 4, little, 18, integer, pcm)  \
  ROW(Int32MSB18, 9, 4, big, 18, integer, pcm)      \
  ROW(Int32LSB20, 26, 4, little, 20, integer, pcm)  \
  ROW(Int32MSB20, 10, 4, big, 20, integer, pcm)     \
  ROW(Int32LSB24, 27, 4, little, 24, integer, pcm)  \
  ROW(Int32MSB24, 11, 4, big, 24, integer, pcm)     \
  ROW(DSDInt8LSB1, 32, 1, little, 8, integer, dsd)  \
  ROW(DSDInt8MSB1, 33, 1, little, 8, integer, dsd)  \
  ROW(DSDInt8NER8, 40, 1, little, 8, integer, dsd)

// One row. Value-initialised it is no type at all: container_bytes 0. An
// integer's value sits in the low value_bits of its container; a DSD byte
// holds eight 1-bit samples.
struct SampleTypeInfo {
  const char* name = nullptr;
  long code = -1;
  int container_bytes = 0;
  bool big_endian = false;
  int value_bits = 0;  // 32 or 64 for floats
  bool is_float = false;
  bool dsd = false;
};

namespace sample_type_row {
enum ByteOrder { little, big };
enum Kind { integer, floating };
enum Content { pcm, dsd };
}  // namespace sample_type_row

inline constexpr SampleTypeInfo kSampleTypes[] = {
#define LOWPATH_SAMPLE_TYPE_INFO(name, code, bytes, order, bits, kind, content) \
  {#name,                                                                       \
   code,                                                                        \
   bytes,                                                                       \
   sample_type_row::order == sample_type_row::big,                              \
   bits,                                                                        \
   sample_type_row::kind == sample_type_row::floating,                          \
   sample_type_row::content == sample_type_row::dsd},
    LOWPATH_ASIO_SAMPLE_TYPES(LOWPATH_SAMPLE_TYPE_INFO)
#undef LOWPATH_SAMPLE_TYPE_INFO
};

inline constexpr size_t kSampleTypeCount = sizeof(kSampleTypes) / sizeof(kSampleTypes[0]);

// A new row that repeats a code, or whose value does not fit its container,
// would be found in the place of another or read past its sample.
namespace sample_type_row {
constexpr bool rows_are_sound() {
  for (size_t i = 0; i < kSampleTypeCount; ++i) {
    const SampleTypeInfo& t = kSampleTypes[i];
    if (t.code < 0 || t.container_bytes <= 0 || t.value_bits <= 0 || t.value_bits > 8 * t.container_bytes) return false;
    if (t.is_float && t.value_bits != 8 * t.container_bytes) return false;
    for (size_t j = 0; j < i; ++j)
      if (kSampleTypes[j].code == t.code) return false;
  }
  return true;
}
}  // namespace sample_type_row
static_assert(sample_type_row::rows_are_sound());

// The row of a code; nullptr for a code that is no sample type.
constexpr const SampleTypeInfo* find_sample_type(long code) {
  for (const SampleTypeInfo& t : kSampleTypes)
    if (t.code == code) return &t;
  return nullptr;
}

}  // namespace asio
