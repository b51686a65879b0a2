// The ring the buffer switches take from, and the move to a chained one: a
// shared section too small for the driver's new buffer hands over to a
// larger ring without a frame lost or repeated.
//
// The invariants: the switches move on to the chained ring only once the
// producer sealed the current one (it writes no more there) and the current
// one is empty, so every frame is taken once and in order; and every ring and
// chain the switches may still be in is kept until the feed goes, so a switch
// that loaded a pointer just before it changed never reads freed memory.
// Only the switches move on; the owner replaces the ring only while nothing
// is chained and the driver is not started. Who writes what: threads.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/frame_ring.h"

namespace asioserv {

class FeedRings {
 public:
  explicit FeedRings(std::shared_ptr<protocol::FrameRing> ring);

  // Either side: the ring the switches take from now.
  protocol::FrameRing* current() const { return ring_.load(std::memory_order_acquire); }

  // The owner, while the driver is not started and nothing is chained:
  // another ring with the same frames' shape.
  void replace(std::shared_ptr<protocol::FrameRing> ring);
  // The owner, whether or not switches run: once `sealed` is set and the
  // current ring is empty, the switches go on with `next`.
  void chain(std::shared_ptr<protocol::FrameRing> next, const std::atomic<uint32_t>* sealed);
  // True once the switches moved on to the chained ring (or none is chained).
  bool moved_on() const;
  // Frames queued in the current ring and in the chained one.
  uint64_t queued() const;
  // The owner, with no switch taking frames: every queued frame dropped.
  void clear();
  // The owner, with no switch under way: both rings' consumer roles unbound.
  void hand_over_consumer();

  // The switch, before it reads the frames of `ring` (the current one): the
  // chained ring if `ring` is sealed, else null. Loaded first, so that all
  // the producer wrote before it sealed `ring` is then in sight.
  protocol::FrameRing* sealed_successor(const protocol::FrameRing* ring) const;
  // The switch: `taken` frames consumed from the sealed `ring`, which holds
  // nothing more for the driver, and from now on the switches take from `next`.
  void move_on(protocol::FrameRing& ring, size_t taken, protocol::FrameRing* next);

 private:
  // What a switch goes on with once the current ring is done, published as one.
  struct Chain {
    std::shared_ptr<protocol::FrameRing> next;
    const std::atomic<uint32_t>* sealed;
  };

  // The owner's: rings and chains the switches may still be in.
  std::vector<std::shared_ptr<protocol::FrameRing>> rings_;
  std::vector<std::unique_ptr<Chain>> chains_;
  // Moved on by the switches to the chained one, replaced by the owner only
  // while nothing is chained.
  std::atomic<protocol::FrameRing*> ring_;
  // Published whole by the owner, read by the switches.
  std::atomic<const Chain*> chain_{nullptr};
};

}  // namespace asioserv
