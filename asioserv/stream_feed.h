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
// context pointer, so there is one per process.
struct CallbackShared {
  std::atomic<float> gain{1.0f};
  // Underruns confirmed by the request loop (see StreamFeed::take_dry).
  std::atomic<uint64_t> underruns{0};
  // Set from asioMessage; the request loop polls them and rebuilds the
  // buffers or, for a reset request, the whole driver.
  enum Rebuild : int { none = 0, buffers = 1, driver = 2 };
  std::atomic<int> rebuild{none};
  std::atomic<bool> latencies_changed{false};
};
CallbackShared& callback_shared();

// The frames handed to the driver that it has not yet played out, counted in
// buffer switches: the switch that fills a half is taken as the moment that
// half's first frame is `latency` frames away from being heard.
class HeardClock {
 public:
  HeardClock();

  // Only while no switch runs: a new start, or a stop.
  void restart(long buffer_frames, long latency);
  void set_latency(long latency) { latency_.store(latency < 0 ? 0 : latency, std::memory_order_relaxed); }

  // In the switch: `audio` frames of music at the start of the half, and
  // when it came (protocol::cycle_stamp).
  void on_switch(uint32_t audio, uint64_t stamp = 0);

  uint64_t switches() const { return switches_.load(std::memory_order_acquire); }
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
  uint64_t unheard_after(uint64_t played) const;
  struct Entry {
    std::atomic<uint64_t> before{0};  // music frames handed in earlier switches
    std::atomic<uint32_t> audio{0};
    std::atomic<uint64_t> stamp{0};
  };
  std::unique_ptr<Entry[]> history_;
  long buffer_frames_ = 1;
  std::atomic<long> latency_{0};
  std::atomic<uint64_t> switches_{0};
  // The switch's own: the usual stamps between switches, smoothed.
  std::atomic<uint64_t> period_{0};
};

// One driver output channel of a stream: its two halves and sample type.
struct FeedChannel {
  void* halves[2] = {nullptr, nullptr};
  long type = 0;
  int bytes = 0;
};

// Fills the driver's halves from the ring. Created by the request loop once
// the driver's buffers exist; made current for the callbacks while they may run.
class StreamFeed {
 public:
  // audio: a stream of music, whose dry switches may be underruns; false for
  // the test signal, which simply ends.
  StreamFeed(std::shared_ptr<FrameRing> ring, std::vector<FeedChannel> channels, long buffer_frames, bool audio);

  // Request loop, while no switch runs: a section shared with the component,
  // whose clock fields the switches keep (null: none).
  void publish_to(protocol::SharedStreamHeader* header) { section_.store(header, std::memory_order_release); }

  // The driver's outputReady, called after each filled half when it answered it.
  void set_output_ready(void (*ready)(void*), void* context) {
    ready_ = ready;
    ready_context_ = context;
  }

  // Request loop, around the driver's start(): a switch the driver makes on
  // this thread inside start() (its frame below `caller_frame` on the same
  // stack) gets silence and takes nothing, since such drivers overwrite that
  // half before it is played.
  void begin_start(const void* caller_frame) { start_frame_.store(caller_frame, std::memory_order_release); }
  void end_start() { start_frame_.store(nullptr, std::memory_order_release); }

  HeardClock& clock() { return clock_; }
  const HeardClock& clock() const { return clock_; }
  const FrameRing& ring() const { return *ring_.load(std::memory_order_acquire); }

  // Request loop, while the driver is not started: another ring with the same
  // frames' shape (a section shared with the component).
  void replace_ring(std::shared_ptr<FrameRing> ring);

  // Request loop: switches that ran dry since the last call. They are
  // underruns if more music follows; at the end of a stream they are its
  // last partial buffer and the silence after it.
  uint64_t take_dry() { return dry_.exchange(0, std::memory_order_relaxed); }
  // Request loop: dry switches that a switch with music came after, so gaps
  // for certain, however briefly the music came back.
  uint64_t take_followed_dry() { return followed_dry_.exchange(0, std::memory_order_relaxed); }

  // Request loop: while held, the switches hand silence and take nothing, so
  // that the driver plays out what it was given before (a pause, or a driver
  // that asked to be rebuilt). Nothing is ever given back to the ring: drivers
  // differ in what they do with what they hold at a stop, and what they hold
  // once it is played out is silence whatever they do.
  void hold(bool on) { held_.store(on, std::memory_order_release); }
  bool held() const { return held_.load(std::memory_order_acquire); }

  // Request loop, while no switch runs: once `sealed` is set (the producer
  // writes no more into the current ring) and the current ring is empty, the
  // callbacks go on with `next`: a shared section too small for the driver's
  // new buffer hands over to a larger ring without a frame lost or repeated.
  void chain(std::shared_ptr<FrameRing> next, const std::atomic<uint32_t>* sealed);
  // True once the callbacks moved on to the chained ring (or none is chained).
  bool moved_on() const { return ring_.load(std::memory_order_acquire) == last_.get(); }
  // Frames queued in the current ring and in the chained one.
  uint64_t queued() const;

  // The buffer switch, on whatever thread the driver calls it.
  void fill(long index);

 private:
  bool nested_in_start() const;
  // The driver asked to be rebuilt: what it is handed now may be dropped.
  bool rebuild_asked() const;
  // Converts up to the rest of the half from `offset` on; returns the frames.
  size_t convert(const FrameRing& ring, long index, size_t offset, double gain);

  std::shared_ptr<FrameRing> owner_;
  std::shared_ptr<FrameRing> retired_;
  // The ring after the current one, and what says the current one is complete.
  std::shared_ptr<FrameRing> last_;
  const std::atomic<uint32_t>* sealed_ = nullptr;
  std::atomic<FrameRing*> ring_;
  std::vector<FeedChannel> channels_;
  size_t frames_;
  bool audio_;
  void (*ready_)(void*) = nullptr;
  void* ready_context_ = nullptr;
  std::atomic<const void*> start_frame_{nullptr};
  std::atomic<bool> held_{false};
  std::atomic<protocol::SharedStreamHeader*> section_{nullptr};
  std::atomic<uint64_t> dry_{0};
  std::atomic<uint64_t> followed_dry_{0};
  HeardClock clock_;
};

// The feed the callbacks play; null while there is none.
void set_current_feed(StreamFeed* feed);

// The callbacks handed to createBuffers.
asio::Callbacks& driver_callbacks();

}  // namespace asioserv
