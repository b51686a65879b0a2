// The single-producer single-consumer ring of frames between whoever feeds the
// driver (the worker's request loop, or the component through a shared
// section) and the driver's buffer switch. Lock-free; the consumer side
// neither allocates nor calls the system. Portable.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/thread_role.h"

namespace protocol {

// NOLINTNEXTLINE(cppcoreguidelines-special-member-functions): not copyable, and nothing to release by hand
class FrameRing {
 public:
  // Throws std::bad_alloc when the storage cannot be had.
  FrameRing(size_t capacity_frames, size_t channels);
  // The producer's view of a ring in memory it does not own (a section
  // shared with the consumer's process), with the counters kept there too.
  FrameRing(size_t capacity_frames, size_t channels, double* storage, std::atomic<uint64_t>* written,
            std::atomic<uint64_t>* read, std::atomic<uint64_t>* reserved);
  // The consumer's view of such a ring, whose producer is another process:
  // the consumer's counts are its own and only published to `read` and
  // `reserved` there, and `written` is checked at every look (see fault).
  struct Untrusted {};
  FrameRing(Untrusted, size_t capacity_frames, size_t channels, double* storage, std::atomic<uint64_t>* written,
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

  // Any thread: frames queued, as a bounded view that judges nothing (see
  // fault): for an untrusted producer never behind what was taken nor more
  // than the ring holds, and none once it is faulty.
  uint64_t queued() const;

  // Consumer, and only on its thread (see hand_over_consumer): up to two
  // runs of readable frames, then how many were used. Only the consumer
  // judges an untrusted producer's `written`, here.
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
  void set_reserved(uint64_t frames);
  uint64_t reserved() const { return reserved_->load(std::memory_order_acquire); }

  // Only while no consumer runs (the driver is stopped): the caller is the
  // consumer for the while.
  void clear();
  // Only while no consumer runs: the queued frames written into `to`, which
  // has room for them; this ring keeps them.
  void copy_queued_to(FrameRing& to) const;

  // The owner, when the thread that consumes may change (a driver's new run,
  // a new driver): the next consumer call binds the role anew.
  void hand_over_consumer() const { consumer_.hand_over(); }

  // An untrusted producer's `written` went back, or ran further ahead of
  // what was taken than the ring holds: from then on the ring has nothing to
  // read, and this says what was seen ("" while all is well). Only the
  // consumer records it; any thread reads it.
  std::string fault() const;
  bool faulty() const { return fault_.load(std::memory_order_acquire) != kNoFault; }

 private:
  // `written` as the consumer may use it: the producer's, or on a fault the
  // consumer's own count, so that nothing is readable. Judges and records.
  uint64_t checked_written() const;
  // `written` as any thread may look at it, given a `read` loaded before:
  // bounded as queued() says; records nothing.
  uint64_t looked_written(uint64_t read) const;
  void record_fault(uint32_t kind, uint64_t a, uint64_t b) const;

  size_t capacity_;
  size_t channels_;
  std::unique_ptr<double[]> owned_;
  double* storage_;
  // Frame counts since the start; never wrap in practice (64 bits). written
  // is the producer's alone; read and reserved the consumer's, which the
  // producer reads (and the owner writes only in clear, with no consumer
  // running).
  alignas(64) std::atomic<uint64_t> own_written_{0};
  alignas(64) std::atomic<uint64_t> own_read_{0};
  std::atomic<uint64_t> own_reserved_{0};
  std::atomic<uint64_t>* written_;
  std::atomic<uint64_t>* read_;
  std::atomic<uint64_t>* reserved_;
  // For an untrusted producer: where the consumer's counts are published
  // (never read back), the highest `written` seen, and the first fault with
  // its two values; the consumer alone writes them (checked_written).
  std::atomic<uint64_t>* published_read_ = nullptr;
  std::atomic<uint64_t>* published_reserved_ = nullptr;
  mutable std::atomic<uint64_t> seen_written_{0};
  static constexpr uint32_t kNoFault = 0, kWentBack = 1, kTooFarAhead = 2;
  mutable std::atomic<uint32_t> fault_{kNoFault};
  mutable std::atomic<uint64_t> fault_a_{0}, fault_b_{0};
  ThreadRole consumer_{"FrameRing's consumer"};
};

}  // namespace protocol
