// What runs inside the driver's callbacks, and the counters they share with
// the request loop. Drivers call back from threads of their own, some of which
// are not even threads of the system (where any system call crashes), so this
// file touches only memory and atomics and includes no system header.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/asio/asio_types.h"
#include "protocol/frame_ring.h"
#include "protocol/shared_stream.h"

namespace asioserv {

using protocol::FrameRing;

// What the callbacks share with the request loop. The callbacks carry no
// context pointer, so there is one per process. Who touches what: threads.h.
struct CallbackShared {
  // Written by the owner (SetVolume), read by the switches.
  std::atomic<float> gain{1.0f};
  // Underruns confirmed by the owner (see StreamFeed::take_underruns).
  std::atomic<uint64_t> underruns{0};
  // Raised from asioMessage by the callbacks (only ever raised there); the
  // owner polls it, rebuilds the buffers or, for a reset request, the whole
  // driver, and takes it back. The switches hold the feed while it is up.
  enum Rebuild : int { none = 0, buffers = 1, driver = 2 };
  std::atomic<int> rebuild{none};
  // Set from asioMessage by the callbacks, taken by the owner.
  std::atomic<bool> latencies_changed{false};
};
CallbackShared& callback_shared();

// The frames handed to the driver that it has not yet played out, counted in
// buffer switches: the switch that fills a half is taken as the moment that
// half's first frame is `latency` frames away from being heard.
class HeardClock {
 public:
  explicit HeardClock(long buffer_frames);

  // The owner, whether or not switches run (some drivers call back before
  // they are started): counts from the next switch on, as a new start does.
  // The switch itself takes the restart up, so none is lost to one under way.
  void restart(long latency);
  void set_latency(long latency) { latency_.store(latency < 0 ? 0 : latency, std::memory_order_relaxed); }

  // In the switch: `audio` frames of music at the start of the half, and
  // when it came (protocol::cycle_stamp).
  void on_switch(uint32_t audio, uint64_t stamp = 0);

  // Switches since the last restart.
  uint64_t switches() const;
  // Either side: music frames handed over and still to be heard, as of the
  // latest switch; never less than the truth.
  uint64_t unheard() const { return unheard_after(0); }
  // Either side: the same, and what it comes to once the period after that
  // switch is played, with the switch's stamp, taken together.
  protocol::ClockSnapshot snapshot() const;
  // Either side: still to be heard at `now`, from the time since the latest
  // switch; never less than the truth, and the truth while music plays.
  uint64_t unheard_at(uint64_t now) const { return protocol::unheard_now(snapshot(), now); }

 private:
  // Switches remembered; older ones are taken as not yet heard, which only
  // matters for latencies of thousands of buffers.
  static constexpr uint64_t kHistory = 8192;
  // A restart asked for and not yet taken up by a switch.
  bool restart_pending() const;
  uint64_t unheard_after(uint64_t played) const;
  struct Entry {
    std::atomic<uint64_t> before{0};  // music frames handed in earlier switches
    std::atomic<uint32_t> audio{0};
    std::atomic<uint64_t> stamp{0};
  };
  // Written by the switches, read by both sides.
  std::unique_ptr<Entry[]> history_;
  // The buffer size is the stream's for the feed's life.
  const uint64_t buffer_frames_;
  // Written by the owner, read by both sides.
  std::atomic<long> latency_{0};
  // Written by the switches only, read by both sides: the count since the
  // restart, with the restarts taken up above it (see stream_feed.cpp).
  std::atomic<uint64_t> switches_{0};
  // Restarts asked for (the owner's count) and the one the switches count
  // from (theirs): equal once a switch took the latest up.
  std::atomic<uint64_t> restarts_{0};
  std::atomic<uint64_t> restarted_{0};
  // The switches' own, begun anew with a restart: the usual stamps between
  // switches, smoothed; read by both sides.
  std::atomic<uint64_t> period_{0};
};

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
  void replace_ring(std::shared_ptr<FrameRing> ring);

  // Request loop: the gaps in the music for certain since the last call:
  // dry switches that music came after, taken by a later switch or waiting
  // in the ring. A dry switch that nothing followed yet is left for later;
  // one that a switch under way is following is left for that switch.
  uint64_t take_underruns();
  // Request loop: the dry switches left are the end of the music (a pause,
  // a new start), no gaps; nor are those a take has not yet counted.
  void drop_dry();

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
  void chain(std::shared_ptr<FrameRing> next, const std::atomic<uint32_t>* sealed);
  // True once the callbacks moved on to the chained ring (or none is chained).
  bool moved_on() const;
  // Frames queued in the current ring and in the chained one.
  uint64_t queued() const;

  // The buffer switch, on whatever thread the driver calls it; those of a
  // run (or of a pause's play-out) on one thread, which is asserted.
  void fill(long index);

 private:
  // What a switch goes on with once the current ring is done, published as one.
  struct Chain {
    std::shared_ptr<FrameRing> next;
    const std::atomic<uint32_t>* sealed;
  };
  bool nested_in_start() const;
  // The driver asked to be rebuilt: what it is handed now may be dropped.
  bool rebuild_asked() const;
  // Converts up to the rest of the half from `offset` on; returns the frames.
  size_t convert(const FrameRing& ring, long index, size_t offset, double gain);
  // Silence in the half from `offset` on.
  void silence(long index, size_t offset);
  // Counts a switch that took `got` frames of music (or none) into the dry state.
  void count_dry(size_t got);

  // The owner's: rings and chains the callbacks may still be in, kept until
  // the feed goes.
  std::vector<std::shared_ptr<FrameRing>> rings_;
  std::vector<std::unique_ptr<Chain>> chains_;
  // The ring the switches take from: moved on by the switches to the chained
  // one, replaced by the owner only while nothing is chained.
  std::atomic<FrameRing*> ring_;
  // Published whole by the owner, read by the switches.
  std::atomic<const Chain*> chain_{nullptr};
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
  // Dry switches since music last came, with a version every switch that
  // changes it advances, so that the owner's take of them fails when a
  // switch came in between: the count in the top 24 bits.
  std::atomic<uint64_t> dry_{0};
  // Added to by the switches, taken by the owner.
  std::atomic<uint64_t> followed_dry_{0};
  HeardClock clock_;
  // The thread of the switches that take frames; checked in fill.
  protocol::ThreadRole consumer_{"feed's switching thread"};
};

// The feed the callbacks play; null while there is none. Null waits for the
// callbacks under way, so that the feed and the driver's buffers may go.
void set_current_feed(StreamFeed* feed);

// The callbacks handed to createBuffers.
asio::Callbacks& driver_callbacks();

}  // namespace asioserv
