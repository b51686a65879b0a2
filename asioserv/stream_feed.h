// The buffer switch: what fills the driver's halves from the ring.
//
// The invariants: a switch hands the driver only frames it takes from the
// ring, each once, and takes or counts nothing unless it is a switch of the
// run (the driver started, not held, not nested in its start()); every
// switch of a run comes from one thread, which is asserted; and the owner
// changes the rings' consumer count only while no switch is under way. What
// the switches read of the feed is set before it is current and never
// changed after, or is atomic. Memory and atomics only: this runs inside the
// driver's callbacks, so it includes no system header. Who writes what:
// threads.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "asioserv/driver_callbacks.h"
#include "asioserv/dry_switches.h"
#include "asioserv/feed_rings.h"
#include "asioserv/heard_clock.h"
#include "protocol/frame_ring.h"
#include "protocol/shared_stream.h"
#include "protocol/thread_role.h"

namespace asioserv {

using protocol::FrameRing;

// One driver output channel of a stream: its two halves and sample type.
struct FeedChannel {
  void* halves[2] = {nullptr, nullptr};
  long type = 0;
  int bytes = 0;
};

// Fills the driver's halves from the ring. Created by the request loop once
// the driver's buffers exist; made current for the callbacks while they may
// run. What the callbacks read of it is set before it is current and never
// changed, or is atomic (see threads.h).
class StreamFeed {
 public:
  // audio: a stream of music, whose dry switches may be underruns; false for
  // the test signal, which simply ends.
  StreamFeed(std::shared_ptr<FrameRing> ring, std::vector<FeedChannel> channels, long buffer_frames, bool audio);

  // Request loop, whether or not switches run: a section shared with the
  // component, whose clock fields the switches keep (null: none). It
  // outlives the feed.
  void publish_to(protocol::SharedStreamHeader* header) { section_.store(header, std::memory_order_release); }

  // The driver's outputReady, called after each filled half when it answered
  // it. Before the feed is current.
  void set_output_ready(void (*ready)(void*), void* context) {
    ready_ = ready;
    ready_context_ = context;
  }

  // Request loop: the driver runs from the return of its start() to just
  // before its stop(). Only then do the switches take frames or count: the
  // callbacks of a driver not started, stopped or about to dispose of its
  // buffers get silence and take nothing, since it may never play that half.
  // A new run's switches may come from another thread than the last's.
  void set_running(bool on);
  // Request loop: the thread that switches may change (a new run, a pause
  // and its end do it too); once no switch is under way, the feed's and its
  // rings' consumer roles are bound anew.
  void hand_over_consumer();

  // Request loop, around the driver's start(): a switch the driver makes on
  // this thread inside start() (its frame below `caller_frame` on the same
  // stack) gets silence and takes nothing, since such drivers overwrite that
  // half before it is played.
  void begin_start(const void* caller_frame) { start_frame_.store(caller_frame, std::memory_order_release); }
  void end_start() { start_frame_.store(nullptr, std::memory_order_release); }

  HeardClock& clock() { return clock_; }
  const HeardClock& clock() const { return clock_; }

  // Request loop, while the driver is not started and nothing is chained:
  // another ring with the same frames' shape (a section shared with the
  // component, or a larger ring).
  void replace_ring(std::shared_ptr<FrameRing> ring) { rings_.replace(std::move(ring)); }

  // Request loop: the gaps in the music for certain since the last call:
  // dry switches that music came after, taken by a later switch or waiting
  // in the ring. A dry switch that nothing followed yet is left for later;
  // one that a switch under way is following is left for that switch.
  uint64_t take_underruns() {
    return dry_.take([this] { return queued() > 0; });
  }
  // Request loop: the dry switches left are the end of the music (a pause,
  // a new start), no gaps; nor are those a take has not yet counted.
  void drop_dry() { dry_.drop(); }

  // Request loop: while held, the switches hand silence and take nothing, so
  // that the driver plays out what it was given before (a pause, or a driver
  // that asked to be rebuilt). Nothing is ever given back to the ring: drivers
  // differ in what they do with what they hold at a stop, and what they hold
  // once it is played out is silence whatever they do.
  void hold(bool on);
  bool held() const { return held_.load(std::memory_order_acquire); }

  // Request loop, with the driver stopped: every queued frame dropped, in
  // the current ring and the chained one. A switch under way is waited for
  // (a driver may call back while stopped), and none takes frames meanwhile,
  // so the consumer's count is written by one side at a time.
  void clear();

  // Request loop, whether or not switches run: once `sealed` is set (the
  // producer writes no more into the current ring) and the current ring is
  // empty, the callbacks go on with `next`: a shared section too small for
  // the driver's new buffer hands over to a larger ring without a frame lost
  // or repeated.
  void chain(std::shared_ptr<FrameRing> next, const std::atomic<uint32_t>* sealed) {
    rings_.chain(std::move(next), sealed);
  }
  // True once the callbacks moved on to the chained ring (or none is chained).
  bool moved_on() const { return rings_.moved_on(); }
  // Frames queued in the current ring and in the chained one.
  uint64_t queued() const { return rings_.queued(); }

  // The buffer switch, on whatever thread the driver calls it; those of a
  // run (or of a pause's play-out) on one thread, which is asserted.
  void fill(long index);

 private:
  bool nested_in_start() const;
  // The driver asked to be rebuilt: what it is handed now may be dropped.
  bool rebuild_asked() const;
  // Converts up to the rest of the half from `offset` on; returns the frames.
  size_t convert(const FrameRing& ring, long index, size_t offset, double gain);
  // Silence in the half from `offset` on.
  void silence(long index, size_t offset);

  // The ring the switches take from, and the one chained after it.
  FeedRings rings_;
  // Set before the feed is current, never after; read by the switches.
  const std::vector<FeedChannel> channels_;
  const size_t frames_;
  const bool audio_;
  void (*ready_)(void*) = nullptr;
  void* ready_context_ = nullptr;
  // Written by the owner, read by the switches.
  std::atomic<const void*> start_frame_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<bool> held_{false};
  // Written by the owner, read by the switches, which write its clock fields.
  std::atomic<protocol::SharedStreamHeader*> section_{nullptr};
  // Switches inside fill (but for the driver's outputReady), counted by the
  // switches, waited for by the owner's clear().
  std::atomic<uint32_t> busy_{0};
  // Only a stream of music counts its dry switches.
  DrySwitches dry_;
  HeardClock clock_;
  // The thread of the switches that take frames; checked in fill.
  protocol::ThreadRole consumer_{"feed's switching thread"};
};

}  // namespace asioserv
