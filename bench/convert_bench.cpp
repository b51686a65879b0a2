// The buffer switch's conversion cost per frame and channel for each sample
// type, against a plain copy of the same source bytes; prints the figures.
// The copy is timed between the conversions, slice by slice, and each ratio is
// the median of its slices' ratios to the copy next to them, so a machine
// whose speed drifts (other work, clock changes) moves both alike.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "asioserv/sample_convert.h"

namespace {

using Clock = std::chrono::steady_clock;

// A typical buffer: 512 frames of interleaved stereo, converted per channel.
constexpr size_t frames = 512, channels = 2;
// Buffers per timed slice, and slices of each kind.
constexpr size_t buffers = 100, slices = 400;

volatile uint8_t sink;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Type {
  long code;
  const char* name;
};

}  // namespace

int main() {
  std::vector<double> src(frames * channels);
  for (size_t i = 0; i < src.size(); ++i) src[i] = 0.9 * std::sin(0.01 * static_cast<double>(i));
  std::vector<uint8_t> dest(frames * 8);

  const Type types[] = {{16, "Int16LSB"},   {17, "Int24LSB"},   {18, "Int32LSB"},   {19, "Float32LSB"},
                        {20, "Float64LSB"}, {24, "Int32LSB16"}, {25, "Int32LSB18"}, {26, "Int32LSB20"},
                        {27, "Int32LSB24"}, {0, "Int16MSB"},    {1, "Int24MSB"},    {2, "Int32MSB"},
                        {3, "Float32MSB"},  {4, "Float64MSB"},  {8, "Int32MSB16"},  {9, "Int32MSB18"},
                        {10, "Int32MSB20"}, {11, "Int32MSB24"}};
  const size_t n = std::size(types);

  // Seconds of one slice: the plain copy (code -1) or a conversion.
  auto slice = [&](long code) {
    auto start = Clock::now();
    for (size_t r = 0; r < buffers; ++r)
      for (size_t c = 0; c < channels; ++c) {
        if (code < 0)
          std::memcpy(dest.data(), src.data() + c * frames / 2, frames * sizeof(double));
        else
          asioserv::convert_samples(src.data() + c, channels, frames, 0.8, code, dest.data());
        sink = dest[r % dest.size()];
      }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  std::vector<std::vector<double>> ns(n), ratio(n);
  std::vector<double> copy_ns;
  const double per_sample = 1e9 / (buffers * frames * channels);
  for (size_t s = 0; s < slices; ++s)
    for (size_t t = 0; t < n; ++t) {
      // A copy right before each conversion: the pair sees the same machine.
      double copy = slice(-1);
      double convert = slice(types[t].code);
      copy_ns.push_back(copy * per_sample);
      ns[t].push_back(convert * per_sample);
      ratio[t].push_back(convert / copy);
    }

  std::printf("plain copy of 8 bytes a sample: %.3f ns per frame and channel (median of %zu slices)\n", median(copy_ns),
              copy_ns.size());
  std::printf("%-12s %12s %8s\n", "type", "ns/frame/ch", "ratio");
  for (size_t t = 0; t < n; ++t) std::printf("%-12s %12.3f %8.2f\n", types[t].name, median(ns[t]), median(ratio[t]));
  return 0;
}
