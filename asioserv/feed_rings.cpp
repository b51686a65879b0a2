/*
 * Holds the ring being played and an optional successor, published through atomics so that a
 * switch can read them while the owner changes them. The vectors keep each ring and chain handed
 * in, and nothing here removes one, so a raw pointer already loaded stays valid.
 */
#include "asioserv/feed_rings.h"

namespace asioserv {

using protocol::FrameRing;

FeedRings::FeedRings(std::shared_ptr<FrameRing> ring) : ring_(ring.get()) {
  rings_.push_back(std::move(ring));
}

void FeedRings::replace(std::shared_ptr<FrameRing> ring) {
  // A switch that loaded the old ring just before may still be in it: it is kept.
  ring_.store(ring.get(), std::memory_order_release);
  // Moved only after get() above, since moving empties the pointer.
  rings_.push_back(std::move(ring));
}

void FeedRings::chain(std::shared_ptr<FrameRing> next, const std::atomic<uint32_t>* sealed) {
  chains_.push_back(std::unique_ptr<Chain>(new Chain{std::move(next), sealed}));
  // Published once filled in, so a reader that acquires it sees both fields.
  chain_.store(chains_.back().get(), std::memory_order_release);
}

// Also true when nothing was chained.
bool FeedRings::moved_on() const {
  const Chain* c = chain_.load(std::memory_order_acquire);
  return !c || current() == c->next.get();
}

uint64_t FeedRings::queued() const {
  const FrameRing* now = current();
  const Chain* c = chain_.load(std::memory_order_acquire);
  uint64_t q = now->queued();
  // Counted only until the move: 300 and 200 frames give 500, afterwards just the 200.
  if (c && now != c->next.get()) q += c->next->queued();
  return q;
}

void FeedRings::clear() {
  FrameRing* now = current();
  now->clear();
  const Chain* c = chain_.load(std::memory_order_acquire);
  if (c && c->next.get() != now) c->next->clear();
}

void FeedRings::hand_over_consumer() {
  current()->hand_over_consumer();
  if (const Chain* c = chain_.load(std::memory_order_acquire)) c->next->hand_over_consumer();
}

FrameRing* FeedRings::sealed_successor(const FrameRing* ring) const {
  const Chain* c = chain_.load(std::memory_order_acquire);
  const bool complete = c && ring != c->next.get() && c->sealed->load(std::memory_order_acquire) != 0;
  return complete ? c->next.get() : nullptr;
}

void FeedRings::move_on(FrameRing& ring, size_t taken, FrameRing* next) {
  ring.consume(taken);
  ring.set_reserved(0);
  // Last, so whoever acquires the new ring sees the old one settled.
  ring_.store(next, std::memory_order_release);
}

}  // namespace asioserv
