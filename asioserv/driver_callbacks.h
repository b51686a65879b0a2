// The callbacks handed to the driver's createBuffers, and what they share
// with the request loop.
//
// The invariants: a callback does nothing but touch memory and atomics
// (drivers call back from threads of their own, some of which are not even
// threads of the system, where any system call crashes), so this file
// includes no system header; what the driver asks for in asioMessage only
// raises a flag that the owner polls; and a feed is out of every callback's
// reach once it is no longer current and the callbacks under way have
// returned, so the feed and the driver's buffers may go then. Who writes
// what: threads.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "drivers/asio/asio_types.h"

namespace asioserv {

class StreamFeed;

// The callbacks carry no context pointer, so there is one per process.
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

// The feed the callbacks play; null while there is none. Null waits for the
// callbacks under way, so that the feed and the driver's buffers may go.
void set_current_feed(StreamFeed* feed);

// The callbacks handed to createBuffers.
asio::Callbacks& driver_callbacks();

}  // namespace asioserv
