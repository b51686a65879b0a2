#include "asioserv/heard_clock.h"

#include <algorithm>

namespace asioserv {

namespace {

// HeardClock::switches_: the switches since the restart in the low bits, and
// above them how many restarts the switches took up, so that a count begun
// anew never reads as the one it replaced.
constexpr int kSwitchCountBits = 48;
constexpr uint64_t kSwitchCountMask = (uint64_t{1} << kSwitchCountBits) - 1;

uint64_t switch_count(uint64_t word) {
  return word & kSwitchCountMask;
}

}  // namespace

HeardClock::HeardClock(long buffer_frames)
    : history_(new Entry[kHistory]), buffer_frames_(buffer_frames > 0 ? static_cast<uint64_t>(buffer_frames) : 1) {}

void HeardClock::restart(long latency) {
  set_latency(latency);
  restarts_.fetch_add(1, std::memory_order_acq_rel);
}

bool HeardClock::restart_pending() const {
  // The owner is the only one to ask, so the count asked for is its own.
  return restarted_.load(std::memory_order_acquire) != restarts_.load(std::memory_order_acquire);
}

uint64_t HeardClock::switches() const {
  return restart_pending() ? 0 : switch_count(switches_.load(std::memory_order_acquire));
}

void HeardClock::on_switch(uint32_t audio, uint64_t stamp) {
  const uint64_t asked = restarts_.load(std::memory_order_acquire);
  const bool restart = asked != restarted_.load(std::memory_order_relaxed);
  const uint64_t word = switches_.load(std::memory_order_relaxed);
  const uint64_t began = (word >> kSwitchCountBits) + (restart ? 1 : 0);
  uint64_t s = restart ? 0 : switch_count(word);
  if (restart) period_.store(0, std::memory_order_relaxed);
  uint64_t before = 0;
  if (s > 0) {
    const Entry& last = history_[(s - 1) % kHistory];
    before = last.before.load(std::memory_order_relaxed) + last.audio.load(std::memory_order_relaxed);
    // The usual time between switches, which a late or an early one moves
    // only an eighth of the way.
    uint64_t previous = last.stamp.load(std::memory_order_relaxed);
    if (stamp > previous && previous) {
      uint64_t d = stamp - previous, p = period_.load(std::memory_order_relaxed);
      period_.store(p ? p - p / 8 + d / 8 : d, std::memory_order_relaxed);
    }
  }
  Entry& e = history_[s % kHistory];
  e.before.store(before, std::memory_order_relaxed);
  e.audio.store(audio, std::memory_order_relaxed);
  e.stamp.store(stamp, std::memory_order_relaxed);
  switches_.store(began << kSwitchCountBits | (s + 1), std::memory_order_release);
  // Taken up after the count it starts, so that a reader who sees it taken
  // up reads the new count.
  if (restart) restarted_.store(asked, std::memory_order_release);
}

protocol::ClockSnapshot HeardClock::snapshot() const {
  for (;;) {
    protocol::ClockSnapshot c;
    c.buffer_frames = static_cast<uint32_t>(buffer_frames_);
    // Nothing handed since a restart no switch has taken up yet.
    if (restart_pending()) return c;
    const uint64_t word = switches_.load(std::memory_order_acquire);
    const uint64_t s = switch_count(word);
    c.at_switch = unheard_after(0);
    c.at_next = unheard_after(static_cast<uint64_t>(buffer_frames_));
    c.period = period_.load(std::memory_order_relaxed);
    c.stamp = s ? history_[(s - 1) % kHistory].stamp.load(std::memory_order_relaxed) : 0;
    // All of one switch, or again.
    if (switches_.load(std::memory_order_acquire) == word) return c;
  }
}

uint64_t HeardClock::unheard_after(uint64_t played) const {
  for (;;) {
    if (restart_pending()) return 0;
    const uint64_t word = switches_.load(std::memory_order_acquire);
    const uint64_t s = switch_count(word);
    if (s == 0) return 0;
    const Entry& last = history_[(s - 1) % kHistory];
    uint64_t handed = last.before.load(std::memory_order_relaxed) + last.audio.load(std::memory_order_relaxed);
    // Number the driver's output frame by frame: the half that switch k
    // filled holds frames k*B to k*B+B-1, and each is heard `latency` frames
    // after that switch. So `played` frames after the latest switch, every
    // frame from `boundary` on is still to be heard; of those, only the music
    // each switch handed over counts.
    const uint64_t b = buffer_frames_;
    const auto latency = static_cast<uint64_t>(latency_.load(std::memory_order_relaxed));
    uint64_t result = handed;
    if ((s - 1) * b + played > latency) {
      uint64_t boundary = (s - 1) * b + played - latency;
      uint64_t k = boundary / b;
      // Beyond the history: count from the oldest switch still remembered.
      uint64_t oldest = s > kHistory / 2 ? s - kHistory / 2 : 0;
      uint64_t heard = 0;
      if (k >= s) {
        heard = handed;  // the boundary is past the last half filled: all heard
      } else if (k >= oldest) {
        const Entry& e = history_[k % kHistory];
        heard = e.before.load(std::memory_order_relaxed) +
                std::min<uint64_t>(e.audio.load(std::memory_order_relaxed), boundary - k * b);
      } else {
        heard = history_[oldest % kHistory].before.load(std::memory_order_relaxed);
      }
      result = handed - std::min(heard, handed);
    }
    // The entries read are intact unless the switches went round the history
    // (or a restart began them anew) meanwhile.
    const uint64_t now = switches_.load(std::memory_order_acquire);
    if (now >> kSwitchCountBits == word >> kSwitchCountBits && switch_count(now) - s < kHistory / 4) return result;
  }
}

}  // namespace asioserv
