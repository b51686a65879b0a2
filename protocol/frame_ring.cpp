#include "protocol/frame_ring.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace protocol {

namespace {

// The samples a ring of this size holds; a count past what the address space
// holds (a 32-bit process) is no allocation to try.
size_t sample_count(size_t capacity_frames, size_t channels) {
  if (channels && capacity_frames > SIZE_MAX / sizeof(double) / channels) throw std::bad_alloc();
  return capacity_frames * channels;
}

}  // namespace

FrameRing::FrameRing(size_t capacity_frames, size_t channels)
    : capacity_(capacity_frames),
      channels_(channels),
      owned_(new double[sample_count(capacity_frames, channels)]),
      storage_(owned_.get()),
      written_(&own_written_),
      read_(&own_read_),
      reserved_(&own_reserved_) {}

FrameRing::FrameRing(size_t capacity_frames, size_t channels, double* storage, std::atomic<uint64_t>* written,
                     std::atomic<uint64_t>* read, std::atomic<uint64_t>* reserved)
    : capacity_(capacity_frames),
      channels_(channels),
      storage_(storage),
      written_(written),
      read_(read),
      reserved_(reserved) {}

size_t FrameRing::free_frames() const {
  // `read` before `reserved`, in this order: the consumer counts what it
  // takes as reserved before `read` moves past it, so a `read` this fresh
  // pairs with a `reserved` that counts at least what it took. The other
  // order can pair an old `reserved` with a newer `read` and see room for
  // frames the driver still holds.
  const uint64_t read = read_->load(std::memory_order_acquire);
  const uint64_t reserved = reserved_->load(std::memory_order_acquire);
  const uint64_t used = written_->load(std::memory_order_relaxed) - read + reserved;
  return used >= capacity_ ? 0 : static_cast<size_t>(capacity_ - used);
}

size_t FrameRing::write(const double* frames, size_t count) {
  uint64_t w = written_->load(std::memory_order_relaxed);
  // Bounded by the storage only: what the driver holds has left the ring, and
  // its count can grow between a look at the free room and this write (a
  // driver that tells its latency once it runs).
  uint64_t used = w - read_->load(std::memory_order_acquire);
  count = std::min<size_t>(count, used >= capacity_ ? 0 : static_cast<size_t>(capacity_ - used));
  size_t start = static_cast<size_t>(w % capacity_);
  size_t first = std::min(count, capacity_ - start);
  std::memcpy(storage_ + start * channels_, frames, first * channels_ * sizeof(double));
  std::memcpy(storage_, frames + first * channels_, (count - first) * channels_ * sizeof(double));
  written_->store(w + count, std::memory_order_release);
  return count;
}

uint64_t FrameRing::queued() const {
  uint64_t r = read_->load(std::memory_order_acquire);
  return written_->load(std::memory_order_acquire) - r;
}

FrameRing::Runs FrameRing::readable(size_t max_frames) const {
  uint64_t r = read_->load(std::memory_order_relaxed);
  // Never past the storage, whatever the counters say (another process writes them).
  size_t count = static_cast<size_t>(
      std::min<uint64_t>({max_frames, written_->load(std::memory_order_acquire) - r, capacity_}));
  size_t start = static_cast<size_t>(r % capacity_);
  size_t first = std::min(count, capacity_ - start);
  return {storage_ + start * channels_, first, storage_, count - first};
}

void FrameRing::consume(size_t frames) {
  read_->store(read_->load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

void FrameRing::clear() {
  read_->store(written_->load(std::memory_order_acquire), std::memory_order_release);
  reserved_->store(0, std::memory_order_release);
}

}  // namespace protocol
