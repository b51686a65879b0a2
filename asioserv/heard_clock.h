// How much of the music handed to the driver is still to be heard, kept by
// the buffer switches and read by anyone.
//
// The invariant: a reader never sees fewer frames still to be heard than the
// truth, so the queue the component adds up never runs dry before the driver
// does. The switches are the only writers of the counts; a reader that a
// switch (or a restart) overtook while it read starts its read again rather
// than mixing two switches. Touches only memory and atomics: it runs inside
// the driver's callbacks. Who writes what: threads.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "protocol/shared_stream.h"

namespace asioserv {

// Counted in buffer switches: the switch that fills a half is taken as the
// moment that half's first frame is `latency` frames away from being heard.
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
  // The buffer size is the stream's for the clock's life.
  const uint64_t buffer_frames_;
  // Written by the owner, read by both sides.
  std::atomic<long> latency_{0};
  // Written by the switches only, read by both sides: the count since the
  // restart in the low bits, and above them the restarts taken up, so that a
  // count begun anew never reads as the one it replaced.
  std::atomic<uint64_t> switches_{0};
  // Restarts asked for (the owner's count) and the one the switches count
  // from (theirs): equal once a switch took the latest up.
  std::atomic<uint64_t> restarts_{0};
  std::atomic<uint64_t> restarted_{0};
  // The switches' own, begun anew with a restart: the usual stamps between
  // switches, smoothed; read by both sides.
  std::atomic<uint64_t> period_{0};
};

}  // namespace asioserv
