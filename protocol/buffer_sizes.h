// Which buffer sizes a driver allows, from what its getBufferSize answers:
// the worker checks a chosen size with it, the page offers sizes by it.
// Portable.
#pragma once
#include <cstdint>
#include <vector>

namespace protocol {

// The largest buffer any size here may be; larger bounds are cut to it.
inline constexpr int64_t kMostBufferFrames = 1 << 20;

struct BufferBounds {
  int64_t min = 0;
  int64_t max = 0;
  int64_t preferred = 0;
  // -1: powers of two; 0: only min (= max) and preferred; else the step from min.
  int64_t granularity = 0;
};

// Bounds a driver could have meant: 0 < min <= preferred <= max within
// kMostBufferFrames; a granularity below -1 is none.
bool bounds_usable(const BufferBounds& b);

// A size the driver says it allows (false for unusable bounds).
bool buffer_size_allowed(const BufferBounds& b, int64_t frames);

// The sizes a user is offered, smallest first, at most a few dozen: every
// allowed power of two, the bounds themselves and the preferred size; with a
// step, the allowed sizes nearest those powers of two.
std::vector<uint32_t> offered_buffer_sizes(const BufferBounds& b);

}  // namespace protocol
