#include "asioserv/stream_feed.h"

#include <cstring>
#include <thread>

#include "asioserv/sample_convert.h"

namespace asioserv {

namespace {

// How far below the frame of the caller of start() a switch nested in it can
// be; other threads' stacks lie outside the caller's own stack reservation.
constexpr uintptr_t kNestedStackBytes = uintptr_t{256} * 1024;

}  // namespace

StreamFeed::StreamFeed(std::shared_ptr<FrameRing> ring, std::vector<FeedChannel> channels, long buffer_frames,
                       bool audio)
    : rings_(std::move(ring)),
      channels_(std::move(channels)),
      frames_(static_cast<size_t>(buffer_frames)),
      audio_(audio),
      dry_(frames_),
      clock_(buffer_frames) {}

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
  rings_.hand_over_consumer();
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

void StreamFeed::clear() {
  const bool was = held_.exchange(true, std::memory_order_seq_cst);
  // A switch that began before the hold may still take frames; those after it take none.
  while (busy_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  rings_.clear();
  held_.store(was, std::memory_order_seq_cst);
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
  FrameRing* ring = rings_.current();
  const bool hold = held_.load(std::memory_order_seq_cst) || rebuild_asked();
  const double gain = callback_shared().gain.load(std::memory_order_relaxed);
  FrameRing* next = nullptr;
  size_t from_current = 0, from_next = 0;
  if (!hold) {
    // Loaded before the frames are: all the producer wrote before it sealed
    // the ring is then in sight.
    FrameRing* successor = rings_.sealed_successor(ring);
    from_current = convert(*ring, index, 0, gain);
    if (successor && from_current < frames_) {
      next = successor;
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
    rings_.move_on(*ring, from_current, next);
    ring = next;
    from_current = from_next;
  }
  // What the driver still holds is published with the ring, so the producer's
  // queue counts it. A switch that took nothing leaves the ring's count alone.
  ring->set_reserved(clock_.unheard());
  if (section) protocol::clock_write_end(*section, clock_.snapshot());
  if (from_current) ring->consume(from_current);
  if (audio_ && !hold) dry_.count(got);
  busy_.fetch_sub(1, std::memory_order_release);
  if (ready_) ready_(ready_context_);
}

}  // namespace asioserv
