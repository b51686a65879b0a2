#include "asioserv/stream_feed.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "asioserv/sample_convert.h"

namespace asioserv {

namespace {

// Set by the owner once the buffers exist and cleared before they go; read by
// every callback. A feed outlives its time as the current one.
std::atomic<StreamFeed*> current_feed{nullptr};
// Callbacks between their look at the current feed and their return; a feed
// no longer current is out of their reach once this was seen at 0 (both
// sequentially consistent).
std::atomic<uint32_t> callbacks_in_flight{0};

// How far below the frame of the caller of start() a switch nested in it can
// be; other threads' stacks lie outside the caller's own stack reservation.
constexpr uintptr_t kNestedStackBytes = uintptr_t{256} * 1024;

void ASIO_CALLBACK on_buffer_switch(long index, asio::Bool) {
  callbacks_in_flight.fetch_add(1, std::memory_order_seq_cst);
  if (StreamFeed* feed = current_feed.load(std::memory_order_seq_cst)) feed->fill(index);
  callbacks_in_flight.fetch_sub(1, std::memory_order_release);
}

asio::Time* ASIO_CALLBACK on_buffer_switch_time_info(asio::Time* params, long index, asio::Bool) {
  on_buffer_switch(index, 0);
  return params;
}

// The rate is the worker's to set; a change the driver made on its own shows
// in the next stream's setup.
void ASIO_CALLBACK on_sample_rate_changed(asio::SampleRate) {}

bool answers(long selector) {
  switch (selector) {
    case asio::kAsioEngineVersion:
    case asio::kAsioResetRequest:
    case asio::kAsioBufferSizeChange:
    case asio::kAsioResyncRequest:
    case asio::kAsioLatenciesChanged:
    case asio::kAsioSupportsTimeInfo:
      return true;
    default:
      return false;
  }
}

long ASIO_CALLBACK on_message(long selector, long value, void*, double*) {
  CallbackShared& shared = callback_shared();
  switch (selector) {
    case asio::kAsioSelectorSupported:
      return answers(value) ? 1 : 0;
    case asio::kAsioEngineVersion:
      return 2;
    case asio::kAsioResetRequest:
    case asio::kAsioBufferSizeChange: {
      // Never rebuilt here: this may run inside the driver's callback, on a
      // thread of the driver's. The request loop polls the flag.
      int wanted = selector == asio::kAsioResetRequest ? CallbackShared::driver : CallbackShared::buffers;
      int seen = shared.rebuild.load();
      while (seen < wanted && !shared.rebuild.compare_exchange_weak(seen, wanted)) {
      }
      return 1;
    }
    case asio::kAsioLatenciesChanged:
      shared.latencies_changed.store(true);
      return 1;
    default:
      return answers(selector) ? 1 : 0;
  }
}

asio::Callbacks callbacks = {on_buffer_switch, on_sample_rate_changed, on_message, on_buffer_switch_time_info};

}  // namespace

CallbackShared& callback_shared() {
  static CallbackShared shared;
  return shared;
}

void set_current_feed(StreamFeed* feed) {
  current_feed.store(feed, std::memory_order_seq_cst);
  // A driver need not keep its callbacks out of its disposeBuffers.
  if (!feed)
    while (callbacks_in_flight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

asio::Callbacks& driver_callbacks() {
  return callbacks;
}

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
    // Frame x of the driver's output (half k holds frames k*B to k*B+B-1) is
    // heard `latency` frames after the switch that filled its half, so at the
    // latest switch everything from here on is still to come.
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

namespace {

constexpr int kDryCountShift = 40;
constexpr uint64_t kDryVersionMask = (uint64_t{1} << kDryCountShift) - 1;
constexpr uint64_t kDryCountMax = (uint64_t{1} << (64 - kDryCountShift)) - 1;

uint64_t dry_count(uint64_t state) {
  return state >> kDryCountShift;
}

uint64_t dry_state(uint64_t count, uint64_t version) {
  return std::min(count, kDryCountMax) << kDryCountShift | (version & kDryVersionMask);
}

}  // namespace

StreamFeed::StreamFeed(std::shared_ptr<FrameRing> ring, std::vector<FeedChannel> channels, long buffer_frames,
                       bool audio)
    : ring_(ring.get()),
      channels_(std::move(channels)),
      frames_(static_cast<size_t>(buffer_frames)),
      audio_(audio),
      clock_(buffer_frames) {
  rings_.push_back(std::move(ring));
}

bool StreamFeed::nested_in_start() const {
  const void* top = start_frame_.load(std::memory_order_acquire);
  if (!top) return false;
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  auto caller = reinterpret_cast<uintptr_t>(top);
  return here < caller && caller - here < kNestedStackBytes;
}

bool StreamFeed::rebuild_asked() const {
  return callback_shared().rebuild.load(std::memory_order_acquire) != CallbackShared::none;
}

void StreamFeed::hand_over_consumer() {
  // Not under a switch, which would bind the role again to its thread.
  while (busy_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  consumer_.hand_over();
  ring_.load(std::memory_order_acquire)->hand_over_consumer();
  if (const Chain* c = chain_.load(std::memory_order_acquire)) c->next->hand_over_consumer();
}

void StreamFeed::set_running(bool on) {
  if (on) hand_over_consumer();
  running_.store(on, std::memory_order_seq_cst);
}

void StreamFeed::hold(bool on) {
  held_.store(on, std::memory_order_seq_cst);
  // A pause's play-out may be switched from another thread than its music.
  hand_over_consumer();
}

void StreamFeed::replace_ring(std::shared_ptr<FrameRing> ring) {
  // A callback that loaded the old ring just before may still be in it: it is kept.
  ring_.store(ring.get(), std::memory_order_release);
  rings_.push_back(std::move(ring));
}

void StreamFeed::chain(std::shared_ptr<FrameRing> next, const std::atomic<uint32_t>* sealed) {
  chains_.push_back(std::unique_ptr<Chain>(new Chain{std::move(next), sealed}));
  chain_.store(chains_.back().get(), std::memory_order_release);
}

bool StreamFeed::moved_on() const {
  const Chain* c = chain_.load(std::memory_order_acquire);
  return !c || ring_.load(std::memory_order_acquire) == c->next.get();
}

uint64_t StreamFeed::queued() const {
  const FrameRing* current = ring_.load(std::memory_order_acquire);
  const Chain* c = chain_.load(std::memory_order_acquire);
  uint64_t q = current->queued();
  if (c && current != c->next.get()) q += c->next->queued();
  return q;
}

void StreamFeed::clear() {
  const bool was = held_.exchange(true, std::memory_order_seq_cst);
  // A switch that began before the hold may still take frames; those after it take none.
  while (busy_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  FrameRing* current = ring_.load(std::memory_order_acquire);
  current->clear();
  const Chain* c = chain_.load(std::memory_order_acquire);
  if (c && c->next.get() != current) c->next->clear();
  held_.store(was, std::memory_order_seq_cst);
}

uint64_t StreamFeed::take_underruns() {
  uint64_t gaps = followed_dry_.exchange(0, std::memory_order_relaxed);
  // A dry switch leaves the ring empty: music in it now came after it. The
  // take fails, and is looked at again, when a switch changed the state in
  // between (it may be the one that is taking that music, and counts it).
  uint64_t state = dry_.load(std::memory_order_acquire);
  while (dry_count(state) != 0 && queued() > 0) {
    if (dry_.compare_exchange_weak(state, dry_state(0, state), std::memory_order_acq_rel)) {
      gaps += dry_count(state);
      break;
    }
  }
  return gaps;
}

void StreamFeed::drop_dry() {
  dry_.fetch_and(kDryVersionMask, std::memory_order_acq_rel);
  followed_dry_.store(0, std::memory_order_relaxed);
}

void StreamFeed::count_dry(size_t got) {
  uint64_t state = dry_.load(std::memory_order_relaxed);
  // A full half after no dry switch changes nothing: no read-modify-write.
  if (got == frames_ && dry_count(state) == 0) return;
  uint64_t next = 0;
  do {
    const uint64_t count = got == 0 ? dry_count(state) + 1 : got < frames_ ? 1 : 0;
    next = dry_state(count, state + 1);
  } while (!dry_.compare_exchange_weak(state, next, std::memory_order_acq_rel));
  // Music after dry switches makes them gaps, however briefly it came back.
  if (got) followed_dry_.fetch_add(dry_count(state), std::memory_order_relaxed);
}

size_t StreamFeed::convert(const FrameRing& ring, long index, size_t offset, double gain) {
  FrameRing::Runs runs = ring.readable(frames_ - offset);
  const size_t stride = ring.channels();
  for (size_t j = 0; j < channels_.size(); ++j) {
    auto* dest = static_cast<uint8_t*>(channels_[j].halves[index]);
    if (!dest) continue;
    dest += offset * static_cast<size_t>(channels_[j].bytes);
    if (runs.first_frames) convert_samples(runs.first + j, stride, runs.first_frames, gain, channels_[j].type, dest);
    if (runs.second_frames)
      convert_samples(runs.second + j, stride, runs.second_frames, gain, channels_[j].type,
                      dest + runs.first_frames * static_cast<size_t>(channels_[j].bytes));
  }
  return runs.first_frames + runs.second_frames;
}

void StreamFeed::silence(long index, size_t offset) {
  for (const FeedChannel& c : channels_) {
    auto* dest = static_cast<uint8_t*>(c.halves[index]);
    if (!dest) continue;
    auto bytes = static_cast<size_t>(c.bytes);
    std::memset(dest + offset * bytes, 0, (frames_ - offset) * bytes);
  }
}

void StreamFeed::fill(long index) {
  if (index != 0 && index != 1) return;
  busy_.fetch_add(1, std::memory_order_seq_cst);
  if (!running_.load(std::memory_order_seq_cst) || nested_in_start()) {
    // Not a switch of the run: nothing taken, counted or published.
    silence(index, 0);
    busy_.fetch_sub(1, std::memory_order_release);
    if (ready_) ready_(ready_context_);
    return;
  }
  consumer_.check("StreamFeed::fill");
  FrameRing* ring = ring_.load(std::memory_order_acquire);
  const bool hold = held_.load(std::memory_order_seq_cst) || rebuild_asked();
  const double gain = callback_shared().gain.load(std::memory_order_relaxed);
  FrameRing* next = nullptr;
  size_t from_current = 0, from_next = 0;
  if (!hold) {
    // Loaded before the frames are: all the producer wrote before it sealed
    // the ring is then in sight.
    const Chain* c = chain_.load(std::memory_order_acquire);
    const bool complete = c && ring != c->next.get() && c->sealed->load(std::memory_order_acquire) != 0;
    from_current = convert(*ring, index, 0, gain);
    if (complete && from_current < frames_) {
      next = c->next.get();
      from_next = convert(*next, index, from_current, gain);
    }
  }
  const size_t got = from_current + from_next;
  silence(index, got);
  // Counted as handed over before they leave the ring, so the queue the
  // request loop adds up never dips below what is still to be heard.
  clock_.on_switch(static_cast<uint32_t>(got), protocol::cycle_stamp());
  protocol::SharedStreamHeader* section = section_.load(std::memory_order_acquire);
  if (section) protocol::clock_write_begin(*section);
  if (next) {
    ring->consume(from_current);
    ring->set_reserved(0);
    ring_.store(next, std::memory_order_release);
    ring = next;
    from_current = from_next;
  }
  // What the driver still holds is published with the ring, so the producer's
  // queue counts it. A switch that took nothing leaves the ring's count alone.
  ring->set_reserved(clock_.unheard());
  if (section) protocol::clock_write_end(*section, clock_.snapshot());
  if (from_current) ring->consume(from_current);
  if (audio_ && !hold) count_dry(got);
  busy_.fetch_sub(1, std::memory_order_release);
  if (ready_) ready_(ready_context_);
}

}  // namespace asioserv
