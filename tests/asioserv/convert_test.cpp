// Sample conversion into every PCM container: exact bytes, rounding, clipping,
// both byte orders, and bit-exact integer sources at unity gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "asioserv/sample_convert.h"
#include "drivers/asio/sample_types.h"

namespace {

using asioserv::convert_samples;
using asioserv::sample_format;

// Writes two uppercase digits per byte, high nibble first and in memory order, so a little-endian
// 0x4000 reads as 0040 in the expected strings.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) s += std::string{digits[b >> 4], digits[b & 15]};
  return s;
}

// Converts packed samples (stride 1) into a buffer prefilled with 0xCC, so that a byte the
// conversion leaves unwritten shows up in the comparison. A type with zero bytes per sample gives
// an empty buffer.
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
    // The index runs backwards for little-endian containers, so in both orders the most
    // significant byte enters v first.
    uint8_t byte = bytes[i * f.bytes + (f.big_endian ? b : f.bytes - 1 - b)];
    v = v << 8 | byte;
  }
  // Moving the container's top bit up to bit 63 and back down extends the sign: three bytes of FF
  // give v = 0xFFFFFF, a shift of 40 and the result -1. The container must have at least one byte,
  // since a shift by 64 is undefined.
  int shift = 64 - 8 * f.bytes;
  return static_cast<int64_t>(v << shift) >> shift;
}

// Integer rows follow from a full scale of 2^(depth - 1) with the positive end one step short of
// it. At 16 bits, 0.5 becomes 16384 or 0x4000, written 0040; 1.0 would be 32768 and is clipped to
// 32767, written FF7F; -1.0 fits exactly as 0x8000.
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
  // Gain applies before scaling: 0.5 * 0.5 * 32768 is 8192, or 0x2000.
  EXPECT_EQ(hex(convert(16, {0.5}, 0.5)), "0020");
  // The inputs are 1.4, 1.6 and -1.6 steps and must become 1, 2 and -2. Truncation would give 1, 1
  // and -1, so the last two samples tell the methods apart.
  EXPECT_EQ(hex(convert(16, {1.4 * step, 1.6 * step, -1.6 * step}, 1.0)), "01000200FEFF");
  EXPECT_EQ(hex(convert(16, {0.9}, 0.0)), "0000");
  EXPECT_EQ(hex(convert(18, {0.9}, 4.0)), "FFFFFF7F");  // gain past full scale clips too
}

TEST(SampleConvert, StrideTakesOneChannelOfInterleavedFrames) {
  std::vector<double> frames = {0.5, -0.5, 0.25, -0.25};
  std::vector<uint8_t> out(4, 0);
  // Starting at the second element with a stride of 2 picks -0.5 and -0.25, which are -16384
  // (0xC000) and -8192 (0xE000). The count is in frames, not in elements of the source.
  convert_samples(frames.data() + 1, 2, 2, 1.0, 16, out.data());
  EXPECT_EQ(hex(out), "00C000E0");
}

TEST(SampleConvert, IntegerSourcesAreBitExactOnDeepEnoughTypes) {
  struct Target {
    long type;
    int depth;
  } targets[] = {{16, 16}, {0, 16},  {17, 24}, {1, 24},  {18, 32}, {2, 32},  {24, 16},
                 {8, 16},  {25, 18}, {9, 18},  {26, 20}, {10, 20}, {27, 24}, {11, 24}};
  // The fixed seed repeats the same values in each run, so a failure can be reproduced.
  std::mt19937_64 random(7);
  for (int source_bits : {16, 24, 32}) {
    int64_t top = int64_t{1} << (source_bits - 1);
    // Both ends of the range and the values around zero are listed outright, because random picks
    // would seldom hit them.
    std::vector<int64_t> values = {-top, -top + 1, -1, 0, 1, top - 2, top - 1};
    // The remainder lies in 0 to 2 * top - 1, so subtracting top covers exactly the signed range,
    // -top to top - 1.
    for (int i = 0; i < 4000; ++i) values.push_back(static_cast<int64_t>(random() % (2 * top)) - top);
    std::vector<double> src;
    // Dividing by a power of two is exact, and even a 32-bit integer fits a double's 53-bit
    // significand. The source therefore carries no rounding error, and a mismatch can only come
    // from the conversion or decode.
    for (int64_t v : values) src.push_back(static_cast<double>(v) / static_cast<double>(top));
    for (const Target& t : targets) {
      // A target shallower than the source has to round, so bit-exactness is asked only of equal
      // or deeper ones.
      if (t.depth < source_bits) continue;
      std::vector<uint8_t> out = convert(t.type, src);
      for (size_t i = 0; i < values.size(); ++i) {
        // A deeper target holds the source value times a power of two: 16-bit 32767 in a 24-bit
        // target is 32767 * 256 = 8388352. Multiplying also works for negative values, whose left
        // shift is undefined before C++20.
        ASSERT_EQ(decode(t.type, out, i), values[i] * (int64_t{1} << (t.depth - source_bits)))
            << "type " << t.type << ", " << source_bits << "-bit source value " << values[i];
      }
    }
  }
}

TEST(SampleConvert, FloatSourcesSurviveFloatTargets) {
  // The literals are floats widened to double, so narrowing them again loses nothing and exact
  // equality is the right check.
  std::vector<double> src = {0.1f, -0.7f, 1.0f, -1.0f, 1e-30f};
  for (long type : {19L, 3L}) {
    std::vector<uint8_t> out = convert(type, src);
    for (size_t i = 0; i < src.size(); ++i) {
      uint8_t b[4];
      // Type 3 is big-endian, so its bytes are reversed before they are copied into a float; type
      // 19 is taken as it lies.
      for (int k = 0; k < 4; ++k) b[k] = out[i * 4 + (type == 3 ? 3 - k : k)];
      float f;
      std::memcpy(&f, b, 4);
      EXPECT_EQ(static_cast<double>(f), src[i]) << "type " << type;
    }
  }
}

// The conversion as a plain loop would write it, one sample at a time: gain,
// then scale, clip (NaN to silence), round half to even, store.
std::vector<uint8_t> reference(long type, const std::vector<double>& src, double gain) {
  asioserv::SampleFormat f = sample_format(type);
  std::vector<uint8_t> out;
  for (double s : src) {
    uint64_t v = 0;
    if (f.is_float) {
      double x = s * gain;
      // NaN is tested first because its comparisons are false, which would let it pass through
      // both clips unchanged. Clipping also comes before the narrowing to float, so no value
      // beyond float's range reaches that cast.
      double c = std::isnan(x) ? 0.0 : x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x;
      if (f.bytes == 4) {
        float narrow = static_cast<float>(c);
        uint32_t b;
        std::memcpy(&b, &narrow, 4);
        v = b;
      } else {
        std::memcpy(&v, &c, 8);
      }
    } else {
      // The scale comes from the value's depth, not the container's size: type 24 has four bytes
      // but a full scale of 32768.
      const double scale = std::ldexp(1.0, f.bits - 1);
      double x = s * gain * scale;
      // Clipping before rounding keeps the integer conversion in range. At 16 bits, 32767.6 is cut
      // to 32767 here, whereas rounding it first would give 32768, which does not fit.
      double c = std::isnan(x) ? 0.0 : x < -scale ? -scale : x > scale - 1 ? scale - 1 : x;
      // llrint follows the current rounding mode, by default to nearest with ties to even, so 2.5
      // gives 2 and 3.5 gives 4. The cast keeps the two's complement bits, so the upper bytes of a
      // wide container carry the sign.
      v = static_cast<uint64_t>(std::llrint(c));
    }
    // The shift picks one byte at a time: a three-byte big-endian type uses shifts of 16, 8 and 0,
    // a little-endian one 0, 8 and 16.
    for (int b = 0; b < f.bytes; ++b)
      out.push_back(static_cast<uint8_t>(v >> 8 * (f.big_endian ? f.bytes - 1 - b : b)));
  }
  return out;
}

// Hexadecimal floating-point text shows the exact double, so neighbours one unit apart stay
// distinguishable in a failure message.
std::string describe(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

TEST(SampleConvert, EveryValueMatchesThePlainLoop) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                inf,
                                -inf,
                                nan,
                                -nan,
                                tiny,
                                -tiny,
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                1e-300,
                                0.5,
                                -0.5};
  // Takes the doubles next to full scale on either side, the last one inside and the first one
  // that must be clipped.
  for (double v : {1.0, -1.0}) {
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, 2 * v));
  }
  // Around every type's full scale and its halfway points, where rounding and
  // clipping meet.
  for (int bits : {16, 18, 20, 24, 32}) {
    // One step of an integer type with this depth, 1/32768 for 16 bits. With k = 1.5, the edge 1.0
    // - k * step scales to 32766.5, a tie that must go to 32766; with k = 2.5 it is 32765.5, which
    // also goes to 32766.
    const double step = std::ldexp(1.0, 1 - bits);
    for (double k : {0.5, 1.0, 1.5, 2.5, 3.0})
      for (double edge : {1.0 - k * step, -1.0 + k * step, 1.0 + k * step, -1.0 - k * step, k * step, -k * step}) {
        values.push_back(edge);
        // The neighbours of an edge fall just off the tie, where rounding must follow the nearer
        // value instead of the even one.
        values.push_back(std::nextafter(edge, inf));
        values.push_back(std::nextafter(edge, -inf));
      }
  }
  // float's own edges: its smallest normal and subnormal, and a rounding tie.
  for (float f : {std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(), 1.0f - 0x1p-24f}) {
    values.push_back(f);
    values.push_back(-f);
    values.push_back(static_cast<double>(f) * (1 + 0x1p-30));
  }
  // This lies halfway between 1.0 and the largest float below it, so ties-to-even must narrow it
  // to 1.0.
  values.push_back(1.0 - 0x1p-25);
  std::mt19937_64 random(11);
  // The range reaches past full scale on purpose, so that some samples clip among others that do
  // not.
  std::uniform_real_distribution<double> music(-1.2, 1.2);
  for (int i = 0; i < 20000; ++i) values.push_back(music(random));
  for (int i = 0; i < 2000; ++i) {
    // Raw bit patterns range over the whole span of exponents, which a uniform distribution would
    // hardly touch.
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, 8);
    values.push_back(any);
  }

  std::vector<long> types;
  // Taking the codes from the driver's own table brings a PCM type added there into this test
  // without a change here.
  for (const asio::SampleTypeInfo& t : asio::kSampleTypes)
    if (!t.dsd) types.push_back(t.code);
  // The gain is a float from the player's volume: 0, unity, fractions, a
  // subnormal, and factors whose product overflows a double.
  const float gains[] = {0.0f, 1.0f, 0.8f, 0.5f, 0.70710677f, 1e-40f, 1e-30f, 3.0f, std::numeric_limits<float>::max()};
  for (long type : types)
    for (float gain : gains) {
      // Comparing bytes, not numbers, also holds the sign of zero in float types. A gain of 0
      // times an infinite sample is NaN and must come out as silence.
      const std::vector<uint8_t> want = reference(type, values, gain);
      const std::vector<uint8_t> got = convert(type, values, gain);
      const size_t bytes = static_cast<size_t>(sample_format(type).bytes);
      ASSERT_EQ(got.size(), want.size());
      if (got == want) continue;
      // The buffers have equal sizes and differ somewhere, so this search for the first wrong
      // sample ends inside them.
      size_t i = 0;
      while (std::memcmp(&got[i * bytes], &want[i * bytes], bytes) == 0) ++i;
      FAIL() << "type " << type << ", gain " << describe(gain) << ", value " << describe(values[i]) << ": "
             << hex({got.begin() + i * bytes, got.begin() + (i + 1) * bytes}) << " instead of "
             << hex({want.begin() + i * bytes, want.begin() + (i + 1) * bytes});
    }
}

// Every run length and offset the vector loop and its scalar tail split
// differently, from interleaved frames, writes exactly its samples.
TEST(SampleConvert, EveryLengthAndStrideWritesOnlyItsSamples) {
  const size_t channels = 3;
  std::vector<double> frames(11 * channels);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = std::sin(static_cast<double>(i)) * 1.1;
  for (long type : {16L, 17L, 18L, 19L, 20L, 27L, 0L, 1L, 2L, 3L, 4L, 8L})
    for (size_t n = 0; n <= 11; ++n)
      for (size_t c = 0; c < channels; ++c) {
        const size_t bytes = static_cast<size_t>(sample_format(type).bytes);
        std::vector<double> column;
        for (size_t i = 0; i < n; ++i) column.push_back(frames[i * channels + c]);
        std::vector<uint8_t> want = reference(type, column, 0.8f);
        // One extra sample of 0xCC follows the expected data, and the output buffer has the same
        // spare room. A write past the last sample changes it and fails the comparison, also for n
        // = 0, where nothing may be written.
        want.resize(want.size() + bytes, 0xCC);
        std::vector<uint8_t> got((n + 1) * bytes, 0xCC);
        convert_samples(frames.data() + c, channels, n, 0.8f, type, got.data());
        ASSERT_EQ(hex(got), hex(want)) << "type " << type << ", " << n << " frames of channel " << c;
      }
}

// Zero bytes marks a type as not PCM, and is_dsd then tells the DSD codes from the unknown ones.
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
