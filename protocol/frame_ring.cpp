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

FrameRing::FrameRing(Untrusted, size_t capacity_frames, size_t channels, double* storage,
                     std::atomic<uint64_t>* written, std::atomic<uint64_t>* read, std::atomic<uint64_t>* reserved)
    : capacity_(capacity_frames),
      channels_(channels),
      storage_(storage),
      written_(written),
      read_(&own_read_),
      reserved_(&own_reserved_),
      published_read_(read),
      published_reserved_(reserved) {
  // The consumer takes up from where the producer is: what it wrote before
  // was never meant for this consumer.
  const uint64_t w = written->load(std::memory_order_acquire);
  own_read_.store(w, std::memory_order_relaxed);
  seen_written_.store(w, std::memory_order_relaxed);
  published_read_->store(w, std::memory_order_release);
  published_reserved_->store(0, std::memory_order_release);
}

void FrameRing::record_fault(uint32_t kind, uint64_t a, uint64_t b) const {
  // The consumer is the only recorder, so the first fault is the one kept,
  // and its values are in place before it shows.
  if (fault_.load(std::memory_order_relaxed) != kNoFault) return;
  fault_a_.store(a, std::memory_order_relaxed);
  fault_b_.store(b, std::memory_order_relaxed);
  fault_.store(kind, std::memory_order_release);
}

uint64_t FrameRing::checked_written() const {
  const uint64_t w = written_->load(std::memory_order_acquire);
  if (!published_read_) return w;
  consumer_.check("FrameRing::checked_written");
  const uint64_t r = read_->load(std::memory_order_relaxed);
  if (faulty()) return r;
  uint64_t seen = seen_written_.load(std::memory_order_relaxed);
  if (w < seen) {
    record_fault(kWentBack, seen, w);
    return r;
  }
  if (w - r > capacity_) {
    record_fault(kTooFarAhead, w, r);
    return r;
  }
  while (seen < w && !seen_written_.compare_exchange_weak(seen, w, std::memory_order_relaxed)) {
  }
  return w;
}

uint64_t FrameRing::looked_written(uint64_t read) const {
  const uint64_t w = written_->load(std::memory_order_acquire);
  if (!published_read_) return w;
  // `read` was loaded first and only grows toward an honest `written`, so an
  // honest count is never behind it; the consumer judges the rest.
  if (faulty() || w < read) return read;
  return std::min<uint64_t>(w, read + capacity_);
}

std::string FrameRing::fault() const {
  const uint32_t kind = fault_.load(std::memory_order_acquire);
  const std::string a = std::to_string(fault_a_.load(std::memory_order_relaxed));
  const std::string b = std::to_string(fault_b_.load(std::memory_order_relaxed));
  switch (kind) {
    case kWentBack:
      return "its count of frames written went back from " + a + " to " + b;
    case kTooFarAhead:
      return "its count of frames written, " + a + ", is more than the " + std::to_string(capacity_) +
             " frames it holds ahead of the " + b + " taken";
    default:
      return std::string();
  }
}

size_t FrameRing::free_frames() const {
  // `read` before `reserved`, in this order: the consumer counts what it
  // takes as reserved before `read` moves past it, so a `read` this fresh
  // pairs with a `reserved` that counts at least what it took. The other
  // order can pair an old `reserved` with a newer `read` and see room for
  // frames the driver still holds.
  const uint64_t read = read_->load(std::memory_order_acquire);
  const uint64_t reserved = reserved_->load(std::memory_order_acquire);
  const uint64_t used = looked_written(read) - read + reserved;
  return used >= capacity_ ? 0 : static_cast<size_t>(capacity_ - used);
}

size_t FrameRing::write(const double* frames, size_t count) {
  const uint64_t r = read_->load(std::memory_order_acquire);
  const uint64_t w = looked_written(r);
  // Bounded by the storage only: what the driver holds has left the ring, and
  // its count can grow between a look at the free room and this write (a
  // driver that tells its latency once it runs).
  uint64_t used = w - r;
  count = std::min<size_t>(count, used >= capacity_ ? 0 : static_cast<size_t>(capacity_ - used));
  if (faulty()) count = 0;
  size_t start = static_cast<size_t>(w % capacity_);
  size_t first = std::min(count, capacity_ - start);
  std::memcpy(storage_ + start * channels_, frames, first * channels_ * sizeof(double));
  std::memcpy(storage_, frames + first * channels_, (count - first) * channels_ * sizeof(double));
  written_->store(w + count, std::memory_order_release);
  return count;
}

uint64_t FrameRing::queued() const {
  const uint64_t r = read_->load(std::memory_order_acquire);
  return looked_written(r) - r;
}

FrameRing::Runs FrameRing::readable(size_t max_frames) const {
  consumer_.check("FrameRing::readable");
  uint64_t r = read_->load(std::memory_order_relaxed);
  // Never past the storage, whatever the counters say (another process writes them).
  size_t count = static_cast<size_t>(std::min<uint64_t>({max_frames, checked_written() - r, capacity_}));
  size_t start = static_cast<size_t>(r % capacity_);
  size_t first = std::min(count, capacity_ - start);
  return {storage_ + start * channels_, first, storage_, count - first};
}

void FrameRing::consume(size_t frames) {
  consumer_.check("FrameRing::consume");
  const uint64_t r = read_->load(std::memory_order_relaxed) + frames;
  read_->store(r, std::memory_order_release);
  if (published_read_) published_read_->store(r, std::memory_order_release);
}

void FrameRing::set_reserved(uint64_t frames) {
  consumer_.check("FrameRing::set_reserved");
  reserved_->store(frames, std::memory_order_release);
  if (published_reserved_) published_reserved_->store(frames, std::memory_order_release);
}

void FrameRing::clear() {
  consumer_.hand_over();
  const uint64_t w = checked_written();
  read_->store(w, std::memory_order_release);
  if (published_read_) published_read_->store(w, std::memory_order_release);
  set_reserved(0);
  consumer_.hand_over();
}

void FrameRing::copy_queued_to(FrameRing& to) const {
  consumer_.hand_over();
  Runs runs = readable(capacity_);
  to.write(runs.first, runs.first_frames);
  to.write(runs.second, runs.second_frames);
  consumer_.hand_over();
}

}  // namespace protocol
