/*
 * Decides whether a frame count fits a driver's bounds, and builds a short sorted list of counts
 * that do. Every candidate for the list passes through the same check as a chosen size, so the two
 * cannot disagree.
 */
#include "protocol/buffer_sizes.h"

#include <algorithm>

namespace protocol {

bool bounds_usable(const BufferBounds& b) {
  return b.min > 0 && b.min <= b.preferred && b.preferred <= b.max && b.max <= kMostBufferFrames && b.granularity >= -1;
}

bool buffer_size_allowed(const BufferBounds& b, int64_t frames) {
  if (!bounds_usable(b) || frames < b.min || frames > b.max) return false;
  if (frames == b.preferred || frames == b.min || frames == b.max) return true;
  if (b.granularity == -1) return (frames & (frames - 1)) == 0;
  if (b.granularity == 0) return false;
  return (frames - b.min) % b.granularity == 0;
}

std::vector<uint32_t> offered_buffer_sizes(const BufferBounds& b) {
  std::vector<uint32_t> sizes;
  if (!bounds_usable(b)) return sizes;
  auto offer = [&](int64_t frames) {
    if (buffer_size_allowed(b, frames)) sizes.push_back(static_cast<uint32_t>(frames));
  };
  offer(b.min);
  offer(b.max);
  offer(b.preferred);
  for (int64_t power = 1; power <= b.max; power *= 2) {
    offer(power);
    // Rounds the power down onto the steps counted from min: with min 100, step 48 and power 256,
    // 156 / 48 gives 3, so 244 is offered.
    if (b.granularity > 0 && power > b.min) offer(b.min + (power - b.min) / b.granularity * b.granularity);
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

}  // namespace protocol
