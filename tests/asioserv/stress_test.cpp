// The worker's threads at once, bounded, for the race detector and for the
// invariants no single thread can break: the ring with a producer, a
// consumer and a reader of its queue; the feed with the driver switching on
// a thread of its own while the owner starts, pauses, flushes and has it
// rebuilt; the dry switches at the end of the music; and the request loop
// with streaming requests on the reader's thread racing a driver's reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "asioserv/request_loop.h"
#include "asioserv/stream_feed.h"
#include "fake/rig.h"

namespace {

using asioserv::FrameRing;
using C = protocol::WorkerCommand;
using Clock = std::chrono::steady_clock;

// A thread that runs `step` until told to stop; joined at the end of scope.
class Loop {
 public:
  template <class Step>
  explicit Loop(Step step)
      : thread_([this, step] {
          while (!stop_.load()) step();
        }) {}
  ~Loop() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The fake driver switching on a thread of its own, until stopped or the end of scope.
class SwitchingThread {
 public:
  explicit SwitchingThread(fake::Rig& rig)
      : loop_([this, &rig] {
          if (rig.drivers.buffer_switch()) switched_.fetch_add(1);
          std::this_thread::yield();
        }) {}
  // However loaded the machine, the driver's thread gets its switches in.
  void let_it_switch() {
    const uint64_t from = switched_.load();
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (switched_.load() < from + 3 && Clock::now() < until) std::this_thread::yield();
  }
  void stop() { loop_.stop(); }

 private:
  std::atomic<uint64_t> switched_{0};
  Loop loop_;
};

// Frames as the driver's callback takes them: each take is counted as held
// (reserved) before it leaves the ring, and the driver holds what the last
// two takes gave it, so the held count rises and falls. The consumer
// publishes, before each take, the oldest frame still needed and the frames
// heard once the take is done: bounds the truth never passes. The producer
// must never see more room than the oldest needed frame leaves, nor the
// reader of the queue (ring and held) less than what is still to be heard.
TEST(RingStress, TheProducerNeverSeesMoreRoomThanThereIsNorTheQueueLessThanIsLeft) {
  const size_t capacity = 300;
  FrameRing ring(capacity, 1);
  std::atomic<uint64_t> needed{0}, heard{0};
  std::atomic<size_t> room_faults{0}, queue_faults{0}, order_faults{0};
  const uint64_t total = 400000;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    uint64_t taken = 0, last = 0;
    unsigned burst = 1;
    while (taken < total) {
      burst = burst * 1103515245u + 12345u;
      FrameRing::Runs r = ring.readable(1 + (burst >> 16) % 64);
      const size_t n = r.first_frames + r.second_frames;
      for (size_t i = 0; i < r.first_frames; ++i) order_faults += r.first[i] != static_cast<double>(taken + i);
      for (size_t i = 0; i < r.second_frames; ++i)
        order_faults += r.second[i] != static_cast<double>(taken + r.first_frames + i);
      const uint64_t held = n + last;
      needed.store(taken + n - held, std::memory_order_release);
      heard.store(taken + n - held, std::memory_order_release);
      ring.set_reserved(held);
      ring.consume(n);
      taken += n;
      last = n;
    }
    done.store(true);
  });
  std::thread queue_reader([&] {
    while (!done.load()) {
      // Written before the look, heard after it: what is left is at least that.
      const uint64_t w = ring.written();
      const uint64_t q = ring.queued() + ring.reserved();
      if (q + heard.load(std::memory_order_acquire) < w) ++queue_faults;
    }
  });
  uint64_t next = 0;
  std::vector<double> block(capacity);
  while (next < total) {
    const size_t room = ring.free_frames();
    // Looked at after the room: the oldest needed frame then, or a later one.
    const uint64_t oldest = needed.load(std::memory_order_acquire);
    if (next - oldest + room > capacity) ++room_faults;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(room, total - next));
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<double>(next + i);
    if (ring.write(block.data(), n) != n) ++room_faults;  // a write takes what the look allowed
    next += n;
  }
  consumer.join();
  queue_reader.join();
  EXPECT_EQ(room_faults.load(), 0u);
  EXPECT_EQ(queue_faults.load(), 0u);
  EXPECT_EQ(order_faults.load(), 0u);
}

// An honest component writes a section another process would, the worker's
// switch takes from it, and a third thread asks for the queue all along, as
// GetQueuedFrames and the watch do: no fault is ever recorded, and what that
// thread sees is never more than the ring holds.
TEST(RingStress, AnHonestSectionLookedAtFromAThirdThreadIsNeverBroken) {
  const size_t capacity = 1024;
  std::vector<double> storage(capacity);
  std::atomic<uint64_t> written{0}, read{0}, reserved{0};
  FrameRing producer(capacity, 1, storage.data(), &written, &read, &reserved);
  FrameRing consumer(FrameRing::Untrusted{}, capacity, 1, storage.data(), &written, &read, &reserved);
  const uint64_t total = 4000000;
  std::atomic<bool> done{false};
  std::atomic<size_t> too_many{0};
  std::thread component([&] {
    double block[64] = {};
    for (uint64_t sent = 0; sent < total && !done.load();) {
      if (producer.free_frames() < 64) continue;
      sent += producer.write(block, 64);
    }
  });
  std::thread looker([&] {
    while (!done.load()) too_many += consumer.queued() > capacity;
  });
  for (uint64_t taken = 0; taken < total && consumer.fault().empty();) {
    FrameRing::Runs r = consumer.readable(48);
    consumer.consume(r.first_frames + r.second_frames);
    taken += r.first_frames + r.second_frames;
  }
  done.store(true);
  looker.join();
  component.join();
  EXPECT_EQ(consumer.fault(), "");
  EXPECT_EQ(too_many.load(), 0u);
}

// What reached the driver's channel 0, silence left out.
std::vector<int32_t> music(const std::vector<int32_t>& played) {
  std::vector<int32_t> m;
  for (int32_t v : played)
    if (v != 0) m.push_back(v);
  return m;
}

// Frames in order, none twice: the ramp's samples strictly rising.
size_t repeats_or_reversals(const std::vector<int32_t>& m) {
  size_t faults = 0;
  for (size_t i = 1; i < m.size(); ++i) {
    if (m[i] > m[i - 1]) continue;
    if (faults++ < 5) ADD_FAILURE() << "frame " << i << ": " << (m[i - 1] >> 11) - 1 << " then " << (m[i] >> 11) - 1;
  }
  return faults;
}

// A driver that switches on a thread of its own, also while stopped, while
// the owner starts, pauses, resumes, flushes and has it rebuilt: every frame
// played at most once and in order, and the heard clock never restarted
// under a switch.
TEST(FeedStress, SwitchesOnTheirOwnThreadWhileTheOwnerStartsStopsAndRebuilds) {
  fake::Profile p;
  p.latency = 48;
  p.buffer_frames = 32;
  p.switches_while_stopped = true;
  fake::Rig rig(p);
  rig.open();
  rig.configure(2000);
  size_t next = 0;
  {
    SwitchingThread switches(rig);
    auto let_it_switch = [&] { switches.let_it_switch(); };
    for (int round = 0; round < 400; ++round) {
      rig.write_ramp(next, next + 150);
      next += 150;
      ASSERT_TRUE(rig.call(C::Start).ok);
      let_it_switch();
      rig.queued();
      rig.watch();
      switch (round % 5) {
        case 0:
          rig.call(C::Stop);  // a pause: played out, then stopped by a watch
          break;
        case 1:
          rig.drivers.message(round % 10 == 1 ? asio::kAsioResetRequest : asio::kAsioBufferSizeChange);
          break;
        case 2:
          if (round % 20 == 2) rig.call(C::Flush);  // what was queued is dropped, never played later
          break;
        default:
          break;
      }
      let_it_switch();
      rig.watch();
    }
    rig.call(C::Stop);
    for (int k = 0; k < 50; ++k) rig.watch();
    switches.stop();
  }
  std::vector<int32_t> m = music(rig.drivers.played(0));
  EXPECT_GT(m.size(), 1000u);
  EXPECT_EQ(repeats_or_reversals(m), 0u);
}

// A driver that calls back on its own thread also while stopped, paused
// and then asking for ever larger buffers: each rebuild copies the queued
// frames into a larger ring once the new feed is current, and the switches
// meanwhile take none of them, so every frame is heard once, in order.
TEST(FeedStress, RebuildsThatGrowTheRingWhileTheDriverCallsBackKeepEveryFrame) {
  for (int run = 0; run < 10 && !HasFailure(); ++run) {
    fake::Profile p;
    p.buffer_frames = 32;
    p.latency = 32;
    p.switches_while_stopped = true;
    fake::Rig rig(p);
    rig.open();
    rig.configure(256);
    size_t next = 0;
    {
      SwitchingThread switches(rig);
      auto let_it_switch = [&] { switches.let_it_switch(); };
      for (long frames = 64; frames <= 2048; frames *= 2) {
        fake::Reply w = rig.write_ramp(next, next + 100);
        ASSERT_TRUE(w.ok) << w.text();
        next += 100;
        ASSERT_TRUE(rig.call(C::Start).ok);
        let_it_switch();
        rig.call(C::Stop);
        for (int k = 0; k < 100 && rig.driver().running(); ++k) {
          let_it_switch();
          rig.watch();
        }
        w = rig.write_ramp(next, next + 50);  // queued while paused, copied by the rebuild
        ASSERT_TRUE(w.ok) << w.text();
        next += 50;
        rig.driver().set_buffer_frames(frames);
        rig.drivers.message(asio::kAsioBufferSizeChange);
        rig.watch();
        let_it_switch();
      }
      ASSERT_TRUE(rig.call(C::Start).ok);
      for (int k = 0; k < 200 && rig.queued() > 0; ++k) let_it_switch();
      for (int k = 0; k < 4; ++k) let_it_switch();  // what the driver holds played out
      switches.stop();
    }
    std::vector<int32_t> m = music(rig.drivers.played(0));
    EXPECT_EQ(repeats_or_reversals(m), 0u);
    std::string missing;
    for (size_t i = 0, j = 0; i < next && missing.size() < 300; ++i) {
      if (j < m.size() && m[j] == fake::ramp_sample(i)) {
        ++j;
        continue;
      }
      missing += " " + std::to_string(i);
    }
    EXPECT_EQ(m.size(), next) << "run " << run << ", missing:" << missing;
  }
}

// The last frames of the music leave the ring in a switch that runs dry, and
// the owner commits the gaps just then (a pause): that dry switch is the end
// of the music, never an underrun, whichever side comes first.
TEST(FeedStress, TheDrySwitchThatEndsTheMusicIsNoUnderrunHoweverItFalls) {
  asioserv::CallbackShared& shared = asioserv::callback_shared();
  const uint64_t before = shared.underruns.load();
  fake::Profile p;
  p.buffer_frames = 64;
  p.record = false;
  fake::Rig rig(p);
  rig.open();
  rig.configure(1000);
  constexpr int kRounds = 20000;
  std::atomic<int> ready{0}, round{-1};
  std::thread driver_thread([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load() != r) {
      }
      ready.fetch_add(1);
      while (ready.load() < 2 * r + 2) {
      }
      // A delay that sweeps the switch across the owner's look, round by round.
      for (volatile int spin = 0; spin < r % 500; spin = spin + 1) {
      }
      rig.drivers.buffer_switch();
      ready.fetch_add(1);
    }
  });
  size_t next = 0;
  for (int r = 0; r < kRounds; ++r) {
    rig.write_ramp(next, next + 40);  // less than a buffer: the switch that takes it runs dry
    next += 40;
    ASSERT_TRUE(rig.call(C::Start).ok);
    round.store(r);
    ready.fetch_add(1);
    while (ready.load() < 2 * r + 2) {
    }
    rig.call(C::Stop);
    while (ready.load() < 2 * r + 3) {
    }
    ready.fetch_add(-1);  // the count the next round waits on
    // The driver plays out what it holds, and the pause stops it.
    for (int k = 0; k < 4 && rig.driver().running(); ++k) {
      rig.drivers.buffer_switch();
      rig.watch();
    }
  }
  driver_thread.join();
  EXPECT_EQ(shared.underruns.load(), before);
}

class Replies final : public asioserv::ReplySink {
 public:
  bool write(const uint8_t*, size_t) override {
    count.fetch_add(1);
    return true;
  }
  std::atomic<size_t> count{0};
};

asioserv::Request request(C command, std::vector<uint8_t> payload = {}, bool reply = true) {
  asioserv::Request r;
  r.header = {reply ? 0u : 1u, static_cast<uint32_t>(command), static_cast<uint32_t>(payload.size())};
  r.payload = std::move(payload);
  r.payload_read = true;
  return r;
}

std::vector<uint8_t> ramp_payload(size_t from, size_t to) {
  std::vector<uint8_t> bytes;
  for (size_t i = from; i < to; ++i) protocol::append_u64(bytes, std::bit_cast<uint64_t>(fake::ramp(i)));
  return bytes;
}

// The request loop as the worker runs it, its watch thread included: the
// reader's thread streams (room, samples, queue) while the driver's thread
// starts and polls and the driver switches on its own thread and now and then
// asks to be reset; the frames come out in order, none twice.
TEST(RequestLoopStress, StreamingRequestsRaceADriverReset) {
  fake::Profile p;
  p.buffer_frames = 32;
  p.latency = 32;
  fake::Rig rig(p);
  Replies out;
  {
    asioserv::RequestLoop loop(rig.worker(), out);
    loop.answer_here(request(C::OpenDriver, protocol::encode_request<C::OpenDriver>(fake::kDriver)));
    loop.answer_here(request(C::ConfigureStream, protocol::encode_request<C::ConfigureStream>({48000, 2000, {0}})));
    std::atomic<bool> reading{true};
    std::thread reader([&] {
      size_t next = 0;
      for (int k = 0; k < 2000; ++k) {
        loop.answered_here(request(C::GetFreeFrames));
        loop.answered_here(request(C::WriteSamples, ramp_payload(next, next + 16), false));
        next += 16;
        loop.answered_here(request(C::GetQueuedFrames));
      }
      reading.store(false);
    });
    int switched = 0;
    Loop switches([&] {
      if (rig.drivers.buffer_switch() && ++switched % 300 == 0) rig.drivers.message(asio::kAsioResetRequest);
      std::this_thread::yield();
    });
    while (reading.load()) {
      loop.answer_here(request(C::Start));
      loop.poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    reader.join();
    switches.stop();
    EXPECT_FALSE(loop.failed());
  }
  std::vector<int32_t> m = music(rig.drivers.played(0));
  EXPECT_GT(m.size(), 100u);
  EXPECT_EQ(repeats_or_reversals(m), 0u);
}

// The real worker with an honest component on a shared section: the
// component writes, the driver switches on its own thread, and the reader's
// thread asks GetQueuedFrames all along while the watch thread looks: the
// stream is never found broken, and every frame is heard once in order.
TEST(WorkerStress, AnHonestSharedStreamIsNeverFoundBroken) {
  // A few streams: the faults came in about one run of three before.
  for (int run = 0; run < 5 && !HasFailure(); ++run) {
    SCOPED_TRACE(run);
    fake::Profile p;
    p.buffer_frames = 64;
    p.latency = 64;
    fake::Rig rig(p);
    rig.open();
    const uint32_t capacity = rig.configure(1024);
    protocol::SharedStreamHeader* h = rig.section(0x40, 1, capacity);
    std::shared_ptr<FrameRing> component = protocol::shared_stream_producer_ring(h);
    ASSERT_TRUE(rig.call(C::AttachSharedStream, protocol::encode_request<C::AttachSharedStream>(
                                                    {0x40, protocol::shared_stream_bytes(1, capacity)}))
                    .ok);
    const size_t total = 1000000;  // the ramp stays below full scale
    std::atomic<size_t> sent{0};
    std::thread writer([&] {
      std::vector<double> block(64);
      while (sent.load() < total && h->state.load() != static_cast<uint32_t>(protocol::SharedState::broken)) {
        if (component->free_frames() < 64) continue;
        for (size_t i = 0; i < 64; ++i) block[i] = fake::ramp(sent.load() + i);
        sent.fetch_add(component->write(block.data(), 64));
      }
    });
    ASSERT_TRUE(rig.call(C::Start).ok);
    std::atomic<bool> asking{true};
    Replies out;
    size_t switched = 0;
    {
      asioserv::RequestLoop loop(rig.worker(), out);
      std::thread reader([&] {
        while (asking.load()) loop.answered_here(request(C::GetQueuedFrames));
      });
      while (h->state.load() != static_cast<uint32_t>(protocol::SharedState::broken) &&
             (sent.load() < total || component->queued() > 0))
        switched += rig.drivers.buffer_switch();
      for (int k = 0; k < 8; ++k) rig.drivers.buffer_switch();  // the last frames played out
      asking.store(false);
      reader.join();
    }
    writer.join();
    EXPECT_NE(h->state.load(), static_cast<uint32_t>(protocol::SharedState::broken));
    std::vector<int32_t> m = music(rig.drivers.played(0));
    EXPECT_EQ(m.size(), total) << "after " << switched << " switches";
    EXPECT_EQ(repeats_or_reversals(m), 0u);
  }
}

}  // namespace
