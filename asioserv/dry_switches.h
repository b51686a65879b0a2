// The switches that found the ring dry, and which of them were gaps in the
// music rather than its end.
//
// The invariant: a dry switch is counted as an underrun once, and only once
// music came after it, either taken by a later switch or waiting in the ring;
// until then it may be the end of the music and counts nothing. The switches
// write the state with compare-exchange and advance its version each time,
// so that the owner's take of dry switches fails, and is looked at again,
// when a switch came in between (that switch may be the one taking the music
// that makes them gaps, and counts them itself). Memory and atomics only: it
// runs inside the driver's callbacks. Who writes what: threads.h.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace asioserv {

class DrySwitches {
 public:
  explicit DrySwitches(size_t buffer_frames) : frames_(buffer_frames) {}

  // The switches of a stream of music: one that took `got` frames (none: dry).
  void count(size_t got);

  // The owner: the gaps for certain since the last take. `music_waiting()`
  // says whether music is in the ring now; dry switches that nothing followed
  // yet are left for later.
  template <class MusicWaiting>
  uint64_t take(MusicWaiting music_waiting) {
    uint64_t gaps = followed_.exchange(0, std::memory_order_relaxed);
    // A dry switch leaves the ring empty: music in it now came after it.
    uint64_t state = state_.load(std::memory_order_acquire);
    while (dry_count(state) != 0 && music_waiting()) {
      if (state_.compare_exchange_weak(state, pack(0, state), std::memory_order_acq_rel)) {
        gaps += dry_count(state);
        break;
      }
    }
    return gaps;
  }

  // The owner: the dry switches left are the end of the music (a pause, a
  // new start), no gaps; nor are those a take has not yet counted.
  void drop();

 private:
  // The state: the dry switches since music last came in the top bits, the
  // version below them.
  static constexpr int kCountShift = 40;
  static constexpr uint64_t kVersionMask = (uint64_t{1} << kCountShift) - 1;
  static constexpr uint64_t kCountMax = (uint64_t{1} << (64 - kCountShift)) - 1;
  static uint64_t dry_count(uint64_t state) { return state >> kCountShift; }
  static uint64_t pack(uint64_t count, uint64_t version) {
    return std::min(count, kCountMax) << kCountShift | (version & kVersionMask);
  }

  // The stream's buffer size: a half of it full is music that came.
  const size_t frames_;
  // Written by the switches (each change advances the version) and by the
  // owner's take (only if no switch came between).
  std::atomic<uint64_t> state_{0};
  // Dry switches that music followed: added to by the switches, taken by the owner.
  std::atomic<uint64_t> followed_{0};
};

}  // namespace asioserv
