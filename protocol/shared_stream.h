// The shared-memory stream between the component and its worker: a section
// the component creates for one configured stream and hands to the worker.
// The component writes frames and reads the counters; the driver's callback
// reads frames and publishes what it did. Portable; both sides map the same
// layout, so only address-free atomics of fixed width live in it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/frame_ring.h"

namespace protocol {

// OfferSharedStream (no payload) answers success when the worker can stream
// through a section. ConfigureStream's reply then carries the ring's capacity
// in frames (u32), and AttachSharedStream (u64 handle value in the worker's
// process, u64 section bytes) makes that section the stream's ring.
constexpr uint32_t kSharedStreamMagic = 0x4C505353;  // "SSPL"
constexpr uint32_t kSharedStreamVersion = 2;

// moved: the driver's buffer outgrew the section; the component seals it and
// goes on through the pipe, and the worker plays what it holds first.
// broken: the section's counters could not be true (the worker's pipe
// requests say how); the stream is stopped for good.
enum class SharedState : uint32_t { configured = 0, stalled = 1, moved = 2, broken = 3 };

// Who touches which field, and how: asioserv/threads.h.
struct alignas(64) SharedStreamHeader {
  // Written by the component before it hands the section over; the worker
  // reads them at the attach, once.
  uint32_t magic;
  uint32_t version;
  uint32_t channels;
  uint32_t capacity;  // frames
  // Frame counts since the stream began: the component advances `written`,
  // the driver's callback `read`.
  alignas(64) std::atomic<uint64_t> written;
  alignas(64) std::atomic<uint64_t> read;
  // Frames handed to the driver and not yet heard, published after each
  // switch, so the component's free room leaves them out. The worker keeps
  // its own `read` and `unheard` and only publishes them here; it never reads
  // them back, and checks every `written` it reads.
  alignas(64) std::atomic<uint64_t> unheard;
  // Written by the worker's request loop (SharedState), read by the component.
  std::atomic<uint32_t> state;
  // Advanced by the worker's request loop while it runs; a still heartbeat
  // sends the component to look at the process itself.
  std::atomic<uint64_t> heartbeat;
  // Set by the component once it has seen `moved`, after its last write;
  // read by the worker's buffer switch before the frames.
  std::atomic<uint32_t> sealed;
  // The driver's callback, at each switch, under `clock_seq` (odd while it
  // writes): what the queue's last part, the frames the driver holds, comes
  // to over the period after the switch (see ClockSnapshot).
  std::atomic<uint32_t> clock_seq;
  std::atomic<uint32_t> buffer_frames;
  std::atomic<uint64_t> switch_stamp;
  std::atomic<uint64_t> switch_period;
  std::atomic<uint64_t> unheard_next;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters shared between processes must be lock-free");
// One layout for a 64-bit component and a 32-bit worker: nothing in it
// depends on the size of a pointer or on the target's alignment of uint64_t.
static_assert(sizeof(std::atomic<uint64_t>) == 8 && alignof(std::atomic<uint64_t>) == 8);
static_assert(offsetof(SharedStreamHeader, written) == 64 && offsetof(SharedStreamHeader, read) == 128 &&
              offsetof(SharedStreamHeader, unheard) == 192 && offsetof(SharedStreamHeader, state) == 200 &&
              offsetof(SharedStreamHeader, heartbeat) == 208 && offsetof(SharedStreamHeader, sealed) == 216 &&
              offsetof(SharedStreamHeader, clock_seq) == 220 && offsetof(SharedStreamHeader, switch_stamp) == 232 &&
              offsetof(SharedStreamHeader, unheard_next) == 248 && sizeof(SharedStreamHeader) == 256);

// A time stamp any thread may take, a driver's own included (some are no
// threads of the system, where a system call crashes): the processor's cycle
// counter. 0 where there is none.
inline uint64_t cycle_stamp() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return 0;
#endif
}

// The frames the driver holds, as of its latest switch: `at_switch` then,
// `at_next` once the period after it has been played, the switch's stamp and
// the usual stamps between switches.
struct ClockSnapshot {
  uint64_t at_switch = 0;
  uint64_t at_next = 0;
  uint64_t stamp = 0;
  uint64_t period = 0;
  uint32_t buffer_frames = 0;
};

// What the driver holds `now`: each frame of the period played takes at most
// one off, so this is never less than the truth, and it is the truth while
// the frames being heard are music. Without stamps: as of the switch.
inline uint64_t unheard_now(const ClockSnapshot& c, uint64_t now) {
  if (!c.stamp || !c.period || now <= c.stamp || c.buffer_frames == 0) return c.at_switch;
  const uint64_t b = c.buffer_frames;
  const uint64_t elapsed = now - c.stamp;
  const uint64_t played = elapsed >= c.period ? b : elapsed * b / c.period;
  uint64_t bound = c.at_next + (b - played);
  return bound < c.at_switch ? bound : c.at_switch;
}

// The callback's side of the section's clock: `unheard` (which the ring
// publishes as its reserved frames) is stored between begin and end, so
// that a reader sees it with the fields of the same switch.
inline void clock_write_begin(SharedStreamHeader& h) {
  h.clock_seq.store(h.clock_seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}
inline void clock_write_end(SharedStreamHeader& h, const ClockSnapshot& c) {
  h.buffer_frames.store(c.buffer_frames, std::memory_order_relaxed);
  h.switch_stamp.store(c.stamp, std::memory_order_relaxed);
  h.switch_period.store(c.period, std::memory_order_relaxed);
  h.unheard_next.store(c.at_next, std::memory_order_relaxed);
  h.clock_seq.store(h.clock_seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The component's side: false while the callback writes (then `unheard`
// alone, as of the switch, stands).
inline bool read_clock(const SharedStreamHeader& h, ClockSnapshot& c) {
  uint32_t before = h.clock_seq.load(std::memory_order_acquire);
  c.at_switch = h.unheard.load(std::memory_order_relaxed);
  c.buffer_frames = h.buffer_frames.load(std::memory_order_relaxed);
  c.stamp = h.switch_stamp.load(std::memory_order_relaxed);
  c.period = h.switch_period.load(std::memory_order_relaxed);
  c.at_next = h.unheard_next.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  return (before & 1) == 0 && h.clock_seq.load(std::memory_order_relaxed) == before;
}

constexpr size_t shared_stream_bytes(uint32_t channels, uint32_t capacity) {
  return sizeof(SharedStreamHeader) + size_t{channels} * capacity * sizeof(double);
}

inline double* shared_stream_samples(SharedStreamHeader* h) {
  return reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(h) + sizeof(SharedStreamHeader));
}

// The section's ring as the component, its producer, sees it: the frames
// after the header, the counters in it, and `unheard` as the frames reserved
// behind `read`. Made before the section is handed over.
inline std::shared_ptr<FrameRing> shared_stream_producer_ring(SharedStreamHeader* h) {
  return std::make_shared<FrameRing>(h->capacity, h->channels, shared_stream_samples(h), &h->written, &h->read,
                                     &h->unheard);
}

// The same ring as the worker, its consumer, sees it: of the stream's shape
// it checked (never the header's fields again, which the other process may
// change), its own counts published to `read` and `unheard`, `written` checked.
inline std::shared_ptr<FrameRing> shared_stream_consumer_ring(SharedStreamHeader* h, uint32_t channels,
                                                              uint32_t capacity) {
  return std::make_shared<FrameRing>(FrameRing::Untrusted{}, capacity, channels, shared_stream_samples(h), &h->written,
                                     &h->read, &h->unheard);
}

}  // namespace protocol
