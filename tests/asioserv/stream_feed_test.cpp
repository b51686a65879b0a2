// What runs inside the driver's callbacks: the frames still to be heard
// against a frame-by-frame model, dry switches, switches nested in start(),
// and the driver's requests, which only set flags.
#include "asioserv/stream_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using asioserv::FeedChannel;
using asioserv::FrameRing;
using asioserv::HeardClock;
using asioserv::StreamFeed;

// Frame i of switch j's half is heard `latency` frames after that switch; at
// the moment of the latest switch, count the music frames not yet heard.
uint64_t model_unheard(const std::vector<uint32_t>& audio, uint64_t b, uint64_t latency) {
  if (audio.empty()) return 0;
  uint64_t now = (audio.size() - 1) * b, unheard = 0;
  for (size_t j = 0; j < audio.size(); ++j)
    for (uint64_t i = 0; i < audio[j]; ++i) unheard += j * b + i + latency >= now;
  return unheard;
}

TEST(HeardClock, CountsWhatTheDriverStillHolds) {
  std::mt19937 random(5);
  for (uint64_t b : {32u, 100u, 512u}) {
    for (uint64_t latency : {0u, 1u, 99u, 100u, 250u, 24000u}) {
      HeardClock clock(static_cast<long>(b));
      clock.restart(static_cast<long>(latency));
      std::vector<uint32_t> audio;
      for (int n = 0; n < 400; ++n) {
        // Full halves, partial ones at underruns and at the end, silence.
        int kind = static_cast<int>(random() % 6);
        uint32_t got = kind < 3 ? static_cast<uint32_t>(b) : kind == 3 ? static_cast<uint32_t>(random() % b) : 0;
        audio.push_back(got);
        clock.on_switch(got);
        ASSERT_EQ(clock.unheard(), model_unheard(audio, b, latency))
            << "buffer " << b << ", latency " << latency << ", switch " << n;
      }
    }
  }
}

TEST(HeardClock, FallsToZeroOnlyOnceTheLastFrameIsHeard) {
  HeardClock clock(100);
  clock.restart(250);
  EXPECT_EQ(clock.unheard(), 0u);
  for (int n = 0; n < 10; ++n) clock.on_switch(100);
  EXPECT_EQ(clock.unheard(), 350u);  // the half just filled and the latency
  clock.on_switch(40);               // the last music
  int silent = 0;
  while (clock.unheard() > 0) {
    clock.on_switch(0);
    ++silent;
  }
  EXPECT_EQ(silent, 3);  // 290 frames after that switch: three switches of 100
  clock.on_switch(100);
  clock.restart(250);
  EXPECT_EQ(clock.unheard(), 0u) << "a restart counts from the next switch";
  EXPECT_EQ(clock.switches(), 0u);
  clock.on_switch(100);
  EXPECT_EQ(clock.switches(), 1u);
  EXPECT_EQ(clock.unheard(), 100u);
}

// Between switches the frames the driver holds go down by one a frame while
// music plays, from what the latest switch left to what the next will find;
// never below either bound where the period holds silence.
TEST(HeardClock, BetweenSwitchesCountsDownByTheTimeSinceTheLatest) {
  HeardClock clock(100);
  clock.restart(150);
  for (uint64_t n = 1; n <= 6; ++n) clock.on_switch(100, 1000 * n);
  protocol::ClockSnapshot c = clock.snapshot();
  EXPECT_EQ(c.period, 1000u);
  EXPECT_EQ(c.at_switch, 250u);
  EXPECT_EQ(c.at_next, 150u);
  const struct {
    uint64_t now, unheard;
  } rows[] = {{6000, 250}, {6250, 225}, {6990, 151}, {7000, 150}, {90000, 150}, {5000, 250}};
  for (const auto& row : rows) EXPECT_EQ(clock.unheard_at(row.now), row.unheard) << "at " << row.now;
  // The last music, then silence: the count reaches 0 and stays there.
  clock.on_switch(40, 7000);
  clock.on_switch(0, 8000);
  EXPECT_EQ(clock.unheard_at(8000), 90u);
  EXPECT_EQ(clock.unheard_at(8500), 50u);
  EXPECT_EQ(clock.unheard_at(9500), 0u);
  // Without stamps: as of the switch.
  HeardClock plain(100);
  plain.restart(150);
  for (int n = 0; n < 6; ++n) plain.on_switch(100);
  EXPECT_EQ(plain.unheard_at(123456), 250u);
}

struct Fixture {
  explicit Fixture(size_t ring_frames, bool audio = true) : ring(std::make_shared<FrameRing>(ring_frames, 1)) {
    FeedChannel c;
    c.halves[0] = halves[0].data();
    c.halves[1] = halves[1].data();
    c.type = 18;  // Int32LSB
    c.bytes = 4;
    feed = std::make_unique<StreamFeed>(ring, std::vector<FeedChannel>{c}, 100, audio);
    feed->set_running(true);
  }
  void write(size_t frames, double value) {
    std::vector<double> v(frames, value);
    ring->write(v.data(), frames);
  }
  int32_t sample(int half, size_t i) const {
    int32_t v;
    std::memcpy(&v, halves[half].data() + 4 * i, 4);
    return v;
  }
  std::shared_ptr<FrameRing> ring;
  std::vector<uint8_t> halves[2] = {std::vector<uint8_t>(400, 0xCC), std::vector<uint8_t>(400, 0xCC)};
  std::unique_ptr<StreamFeed> feed;
};

// A dry switch is a gap only once music came after it: taken by a later
// switch, or waiting in the ring; until then it may be the end of the music.
TEST(StreamFeed, DrySwitchesAreUnderrunsOnlyOnceMusicFollowsThem) {
  for (bool audio : {true, false}) {
    SCOPED_TRACE(audio);
    Fixture f(1000, audio);
    f.write(150, 0.5);
    f.feed->fill(0);
    f.feed->fill(1);
    EXPECT_EQ(f.sample(1, 49), 0x40000000);
    EXPECT_EQ(f.sample(1, 50), 0);  // the rest of the half is silence
    f.feed->fill(0);
    EXPECT_EQ(f.feed->take_underruns(), 0u) << "nothing came after them yet";
    EXPECT_EQ(f.feed->clock().switches(), 3u);
    f.write(10, 0.5);
    EXPECT_EQ(f.feed->take_underruns(), audio ? 2u : 0u) << "music waits after them";
    EXPECT_EQ(f.feed->take_underruns(), 0u);
    // Music that a switch took after dry ones makes them gaps for certain,
    // even when the ring is dry again by the time anyone looks.
    f.feed->fill(1);  // the 10 frames, then silence
    f.feed->fill(0);
    f.write(100, 0.5);
    f.feed->fill(1);
    EXPECT_EQ(f.feed->take_underruns(), audio ? 2u : 0u);
    f.feed->fill(0);
    f.feed->drop_dry();  // a pause: the last dry switch was the end of the music
    f.write(100, 0.5);
    EXPECT_EQ(f.feed->take_underruns(), 0u);
  }
}

// Kept out of line, so its frame lies below the caller's as a driver's would.
__attribute__((noinline)) void driver_start(StreamFeed& feed) {
  feed.fill(0);
  asm volatile("" ::: "memory");
}

TEST(StreamFeed, ASwitchInsideStartOnTheCallersThreadTakesNothing) {
  Fixture f(1000);
  f.write(300, 0.25);
  f.feed->begin_start(__builtin_frame_address(0));
  driver_start(*f.feed);
  EXPECT_EQ(f.sample(0, 0), 0);
  EXPECT_EQ(f.ring->queued(), 300u);
  EXPECT_EQ(f.feed->take_underruns(), 0u);
  // The driver's own thread plays while start() is still running.
  std::thread([&] { f.feed->fill(1); }).join();
  EXPECT_EQ(f.sample(1, 0), 0x20000000);
  EXPECT_EQ(f.ring->queued(), 200u);
  f.feed->end_start();
  f.feed->hand_over_consumer();  // the caller's thread switches from now on
  driver_start(*f.feed);
  EXPECT_EQ(f.sample(0, 0), 0x20000000);
  EXPECT_EQ(f.ring->queued(), 100u);
}

double ramp_value(size_t i) {
  return static_cast<double>(i + 1) / 1024;
}
int32_t ramp_sample(size_t i) {
  return static_cast<int32_t>(std::lround(ramp_value(i) * 2147483648.0));
}
void write_ramp(FrameRing& ring, size_t from, size_t to) {
  std::vector<double> v;
  for (size_t i = from; i < to; ++i) v.push_back(ramp_value(i));
  ring.write(v.data(), v.size());
}

// A pause, or a driver that asked to be rebuilt: the switches hand silence
// and take nothing until the driver has played out what it was given, and
// the music goes on at the next frame; nothing is ever handed twice.
TEST(StreamFeed, AHeldFeedPlaysOutSilenceAndGoesOnAtTheNextFrame) {
  asioserv::CallbackShared& shared = asioserv::callback_shared();
  for (int why : {0, int{asioserv::CallbackShared::buffers}, int{asioserv::CallbackShared::driver}}) {
    SCOPED_TRACE(why);
    Fixture f(1000);
    write_ramp(*f.ring, 0, 500);
    f.feed->clock().restart(150);
    for (long k = 0; k < 3; ++k) f.feed->fill(k & 1);
    EXPECT_EQ(f.feed->clock().unheard(), 250u);
    if (why)
      shared.rebuild = why;
    else
      f.feed->hold(true);
    int silent = 0;
    while (f.feed->clock().unheard() > 0) {
      f.feed->fill(silent & 1);
      EXPECT_EQ(f.sample(silent & 1, 0), 0);
      EXPECT_EQ(f.sample(silent & 1, 99), 0);
      ++silent;
    }
    EXPECT_EQ(silent, 3);
    EXPECT_EQ(f.ring->queued(), 200u) << "nothing taken while held";
    EXPECT_EQ(f.feed->take_underruns(), 0u) << "held silence is no underrun";
    shared.rebuild = asioserv::CallbackShared::none;
    f.feed->hold(false);
    f.feed->fill(0);
    EXPECT_EQ(f.sample(0, 0), ramp_sample(300));
    EXPECT_EQ(f.sample(0, 99), ramp_sample(399));
  }
}

// A shared section too small for the driver's new buffer: the frames still in
// it are played, then the larger ring's, in one switch where they meet; the
// callbacks move on only once the producer sealed the section.
TEST(StreamFeed, AChainedRingFollowsTheSealedOneFrameForFrame) {
  Fixture f(300);
  auto next = std::make_shared<FrameRing>(1000, 1);
  std::atomic<uint32_t> sealed{0};
  write_ramp(*f.ring, 0, 120);
  f.feed->chain(next, &sealed);
  write_ramp(*next, 150, 400);
  f.feed->fill(0);
  EXPECT_EQ(f.sample(0, 99), ramp_sample(99));
  write_ramp(*f.ring, 120, 150);  // the producer's last frames into the section
  f.feed->fill(1);
  EXPECT_EQ(f.sample(1, 49), ramp_sample(149));
  EXPECT_EQ(f.sample(1, 50), 0) << "not sealed: the section may get more";
  EXPECT_FALSE(f.feed->moved_on());
  EXPECT_EQ(f.feed->queued(), 250u);
  sealed = 1;
  f.feed->fill(0);
  EXPECT_EQ(f.sample(0, 0), ramp_sample(150));
  EXPECT_TRUE(f.feed->moved_on());
  write_ramp(*f.ring, 0, 40);  // too late: a sealed section is never read again
  f.feed->fill(1);
  EXPECT_EQ(f.sample(1, 0), ramp_sample(250));
  EXPECT_EQ(f.sample(1, 99), ramp_sample(349));
  EXPECT_EQ(f.feed->queued(), 50u);
}

// Whatever the counters of a section say, the callbacks read inside it.
TEST(StreamFeed, CountersPastTheCapacityReadOnlyTheStorage) {
  std::vector<double> storage(64 * 2);
  std::atomic<uint64_t> written{1u << 20}, read{0}, reserved{0};
  FrameRing ring(64, 2, storage.data(), &written, &read, &reserved);
  FrameRing::Runs runs = ring.readable(100000);
  EXPECT_LE(runs.first_frames + runs.second_frames, 64u);
}

TEST(StreamFeed, DriverRequestsOnlyRaiseFlags) {
  asioserv::CallbackShared& shared = asioserv::callback_shared();
  asio::Callbacks& cb = asioserv::driver_callbacks();
  shared.rebuild = asioserv::CallbackShared::none;
  EXPECT_EQ(cb.asioMessage(asio::kAsioSelectorSupported, asio::kAsioResetRequest, nullptr, nullptr), 1);
  EXPECT_EQ(cb.asioMessage(asio::kAsioSelectorSupported, asio::kAsioOverload, nullptr, nullptr), 0);
  EXPECT_EQ(cb.asioMessage(asio::kAsioBufferSizeChange, 96, nullptr, nullptr), 1);
  EXPECT_EQ(shared.rebuild.load(), asioserv::CallbackShared::buffers);
  EXPECT_EQ(cb.asioMessage(asio::kAsioResetRequest, 0, nullptr, nullptr), 1);
  // A later buffer-size change does not make a driver reset any smaller.
  EXPECT_EQ(cb.asioMessage(asio::kAsioBufferSizeChange, 96, nullptr, nullptr), 1);
  EXPECT_EQ(shared.rebuild.exchange(asioserv::CallbackShared::none), asioserv::CallbackShared::driver);
  EXPECT_EQ(cb.asioMessage(asio::kAsioLatenciesChanged, 0, nullptr, nullptr), 1);
  EXPECT_TRUE(shared.latencies_changed.exchange(false));
}

}  // namespace
