// The buffer switch's conversion cost per frame and channel for each sample
// type, against a plain copy of the same source bytes; prints the figures.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "asioserv/sample_convert.h"

namespace {

using Clock = std::chrono::steady_clock;

// A typical buffer: 512 frames of interleaved stereo, converted per channel.
constexpr size_t frames = 512, channels = 2, rounds = 20000;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

volatile uint8_t sink;

}  // namespace

int main() {
  std::vector<double> src(frames * channels);
  for (size_t i = 0; i < src.size(); ++i) src[i] = 0.9 * std::sin(0.01 * static_cast<double>(i));
  std::vector<uint8_t> dest(frames * 8);

  auto copy_start = Clock::now();
  for (size_t r = 0; r < rounds; ++r)
    for (size_t c = 0; c < channels; ++c) {
      std::memcpy(dest.data(), src.data() + c * frames / 2, frames * sizeof(double));
      sink = dest[r % dest.size()];
    }
  double copy_ns = seconds_since(copy_start) * 1e9 / (rounds * frames * channels);

  struct Type {
    long code;
    const char* name;
  } types[] = {{16, "Int16LSB"},   {17, "Int24LSB"},   {18, "Int32LSB"},   {19, "Float32LSB"}, {20, "Float64LSB"},
               {24, "Int32LSB16"}, {25, "Int32LSB18"}, {26, "Int32LSB20"}, {27, "Int32LSB24"}, {0, "Int16MSB"},
               {1, "Int24MSB"},    {2, "Int32MSB"},    {3, "Float32MSB"},  {4, "Float64MSB"},  {8, "Int32MSB16"},
               {9, "Int32MSB18"},  {10, "Int32MSB20"}, {11, "Int32MSB24"}};
  std::printf("plain copy of 8 bytes a sample: %.3f ns per frame and channel\n", copy_ns);
  std::printf("%-12s %12s %8s\n", "type", "ns/frame/ch", "ratio");
  for (const Type& t : types) {
    auto start = Clock::now();
    for (size_t r = 0; r < rounds; ++r)
      for (size_t c = 0; c < channels; ++c) {
        asioserv::convert_samples(src.data() + c, channels, frames, 0.8, t.code, dest.data());
        sink = dest[r % dest.size()];
      }
    double ns = seconds_since(start) * 1e9 / (rounds * frames * channels);
    std::printf("%-12s %12.3f %8.2f\n", t.name, ns, ns / copy_ns);
  }
  return 0;
}
