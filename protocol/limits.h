// The largest numbers the worker takes from a driver, and either side from
// the other, before a size is derived from them: past these a clear error
// stands in for an allocation no machine could make. Portable.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace protocol {

// Above the highest rate a driver reports for DSD1024 (45.1584 MHz).
constexpr double kMinSampleRate = 1, kMaxSampleRate = 50000000;
constexpr long kMaxBufferFrames = 1L << 20;
constexpr long kMaxLatencyFrames = 1L << 22;
constexpr long kMaxChannels = 4096;
// What a worker's ring holds beyond the frames the component asked for: two
// of the driver's buffers, what the driver holds (its latency and a buffer).
constexpr uint64_t kMaxHeldFrames = 3 * uint64_t{kMaxBufferFrames} + kMaxLatencyFrames;

inline bool playable_rate(double rate) {
  return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

// A rate as a message shows it: whole Hz, or what a number that is none looks like.
inline std::string rate_text(double rate) {
  char text[32];
  std::snprintf(text, sizeof(text), rate >= 0 && rate < 1e15 ? "%.0f" : "%g", rate);
  return text;
}

}  // namespace protocol
