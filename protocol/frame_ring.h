// The single-producer single-consumer ring of frames between whoever feeds the
// driver (the worker's request loop, or the component through a shared
// section) and the driver's buffer switch. Lock-free; the consumer side
// neither allocates nor calls the system. Portable.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace protocol {

class FrameRing {
 public:
  // Throws std::bad_alloc when the storage cannot be had.
  FrameRing(size_t capacity_frames, size_t channels);
  // A ring over memory it does not own (a section shared with the producer's
  // process), with the counters kept there as well.
  FrameRing(size_t capacity_frames, size_t channels, double* storage, std::atomic<uint64_t>* written,
            std::atomic<uint64_t>* read, std::atomic<uint64_t>* reserved);
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // The producer's count of frames written since the start.
  uint64_t written() const { return written_->load(std::memory_order_acquire); }

  size_t capacity() const { return capacity_; }
  size_t channels() const { return channels_; }

  // Producer: the room left for the queue (the frames the driver holds are
  // counted in it), and a copy of up to that many frames in: a write always
  // takes what an earlier look at the room allowed.
  size_t free_frames() const;
  size_t write(const double* frames, size_t count);

  // Either side.
  uint64_t queued() const;

  // Consumer: up to two runs of readable frames, then how many were used.
  struct Runs {
    const double* first;
    size_t first_frames;
    const double* second;
    size_t second_frames;
  };
  Runs readable(size_t max_frames) const;
  void consume(size_t frames);

  // Consumer: frames already taken that the driver has not yet played out;
  // the producer counts them in its queue and leaves room for them.
  void set_reserved(uint64_t frames) { reserved_->store(frames, std::memory_order_release); }
  uint64_t reserved() const { return reserved_->load(std::memory_order_acquire); }

  // Only while no consumer runs (the driver is stopped).
  void clear();

 private:
  size_t capacity_;
  size_t channels_;
  std::unique_ptr<double[]> owned_;
  double* storage_;
  // Frame counts since the start; never wrap in practice (64 bits).
  alignas(64) std::atomic<uint64_t> own_written_{0};
  alignas(64) std::atomic<uint64_t> own_read_{0};
  std::atomic<uint64_t> own_reserved_{0};
  std::atomic<uint64_t>* written_;
  std::atomic<uint64_t>* read_;
  std::atomic<uint64_t>* reserved_;
};

}  // namespace protocol
