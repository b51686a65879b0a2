// Sample conversion into every PCM container: exact bytes, rounding, clipping,
// both byte orders, and bit-exact integer sources at unity gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "asioserv/sample_convert.h"

namespace {

using asioserv::convert_samples;
using asioserv::sample_format;

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) s += std::string{digits[b >> 4], digits[b & 15]};
  return s;
}

std::vector<uint8_t> convert(long type, const std::vector<double>& src, double gain = 1.0) {
  std::vector<uint8_t> out(src.size() * static_cast<size_t>(sample_format(type).bytes), 0xCC);
  convert_samples(src.data(), 1, src.size(), gain, type, out.data());
  return out;
}

// The signed value of sample i of a converted integer buffer.
int64_t decode(long type, const std::vector<uint8_t>& bytes, size_t i) {
  asioserv::SampleFormat f = sample_format(type);
  uint64_t v = 0;
  for (int b = 0; b < f.bytes; ++b) {
    uint8_t byte = bytes[i * f.bytes + (f.big_endian ? b : f.bytes - 1 - b)];
    v = v << 8 | byte;
  }
  int shift = 64 - 8 * f.bytes;
  return static_cast<int64_t>(v << shift) >> shift;
}

TEST(SampleConvert, EveryPcmTypeWritesItsContainer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    long type;
    std::vector<double> in;
    const char* bytes;
  } rows[] = {
      // half scale, -1, full scale and beyond (clipped), NaN plays as silence
      {16, {0.5, -1.0, 1.0, 3.0, -3.0, nan}, "00400080FF7FFF7F00800000"},
      {0, {0.5, -1.0, 1.0, -3.0}, "400080007FFF8000"},
      {17, {0.5, -1.0, 1.0, -1.0 / 8388608}, "000040000080FFFF7FFFFFFF"},
      {1, {0.5, 1.0, -1.0 / 8388608}, "4000007FFFFFFFFFFF"},
      {18, {0.5, -1.0, 1.0, 5.0, nan}, "0000004000000080FFFFFF7FFFFFFF7F00000000"},
      {2, {0.5, -1.0, 1.0}, "40000000800000007FFFFFFF"},
      // the value in the low bits, sign-extended through the container
      {24, {1.0, -1.0}, "FF7F00000080FFFF"},
      {25, {1.0, -1.0}, "FFFF01000000FEFF"},
      {26, {1.0, -1.0}, "FFFF07000000F8FF"},
      {27, {1.0, -1.0, 2.0}, "FFFF7F00000080FFFFFF7F00"},
      {8, {1.0, -1.0}, "00007FFFFFFF8000"},
      {9, {1.0, -1.0}, "0001FFFFFFFE0000"},
      {10, {1.0, -1.0}, "0007FFFFFFF80000"},
      {11, {0.5, -1.0}, "00400000FF800000"},
      // floats are clipped to full scale like integers; NaN is silence
      {19, {0.5, -2.0, 1.5, nan}, "0000003F000080BF0000803F00000000"},
      {3, {0.5, -2.0}, "3F000000BF800000"},
      {20, {0.25, 7.0, nan}, "000000000000D03F000000000000F03F0000000000000000"},
      {4, {0.25, -7.0}, "3FD0000000000000BFF0000000000000"},
  };
  for (const Row& r : rows) EXPECT_EQ(hex(convert(r.type, r.in)), r.bytes) << "type " << r.type;
}

TEST(SampleConvert, GainRoundsToTheNearestValue) {
  const double step = 1.0 / 32768;
  EXPECT_EQ(hex(convert(16, {0.5}, 0.5)), "0020");
  EXPECT_EQ(hex(convert(16, {1.4 * step, 1.6 * step, -1.6 * step}, 1.0)), "01000200FEFF");
  EXPECT_EQ(hex(convert(16, {0.9}, 0.0)), "0000");
  EXPECT_EQ(hex(convert(18, {0.9}, 4.0)), "FFFFFF7F");  // gain past full scale clips too
}

TEST(SampleConvert, StrideTakesOneChannelOfInterleavedFrames) {
  std::vector<double> frames = {0.5, -0.5, 0.25, -0.25};
  std::vector<uint8_t> out(4, 0);
  convert_samples(frames.data() + 1, 2, 2, 1.0, 16, out.data());
  EXPECT_EQ(hex(out), "00C000E0");
}

TEST(SampleConvert, IntegerSourcesAreBitExactOnDeepEnoughTypes) {
  struct Target {
    long type;
    int depth;
  } targets[] = {{16, 16}, {0, 16},  {17, 24}, {1, 24},  {18, 32}, {2, 32},  {24, 16},
                 {8, 16},  {25, 18}, {9, 18},  {26, 20}, {10, 20}, {27, 24}, {11, 24}};
  std::mt19937_64 random(7);
  for (int source_bits : {16, 24, 32}) {
    int64_t top = int64_t{1} << (source_bits - 1);
    std::vector<int64_t> values = {-top, -top + 1, -1, 0, 1, top - 2, top - 1};
    for (int i = 0; i < 4000; ++i) values.push_back(static_cast<int64_t>(random() % (2 * top)) - top);
    std::vector<double> src;
    for (int64_t v : values) src.push_back(static_cast<double>(v) / static_cast<double>(top));
    for (const Target& t : targets) {
      if (t.depth < source_bits) continue;
      std::vector<uint8_t> out = convert(t.type, src);
      for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(decode(t.type, out, i), values[i] * (int64_t{1} << (t.depth - source_bits)))
            << "type " << t.type << ", " << source_bits << "-bit source value " << values[i];
      }
    }
  }
}

TEST(SampleConvert, FloatSourcesSurviveFloatTargets) {
  std::vector<double> src = {0.1f, -0.7f, 1.0f, -1.0f, 1e-30f};
  for (long type : {19L, 3L}) {
    std::vector<uint8_t> out = convert(type, src);
    for (size_t i = 0; i < src.size(); ++i) {
      uint8_t b[4];
      for (int k = 0; k < 4; ++k) b[k] = out[i * 4 + (type == 3 ? 3 - k : k)];
      float f;
      std::memcpy(&f, b, 4);
      EXPECT_EQ(static_cast<double>(f), src[i]) << "type " << type;
    }
  }
}

TEST(SampleConvert, DsdAndUnknownTypesAreNotPcm) {
  for (long type : {32L, 33L, 40L}) {
    EXPECT_TRUE(sample_format(type).is_dsd) << type;
    EXPECT_EQ(sample_format(type).bytes, 0) << type;
  }
  for (long type : {5L, 21L, 99L, -1L}) {
    EXPECT_FALSE(sample_format(type).is_dsd) << type;
    EXPECT_EQ(sample_format(type).bytes, 0) << type;
  }
}

}  // namespace
