// What runs inside the driver's callbacks: dry switches, switches nested in
// start(), a held feed, the move to a chained ring, and the driver's
// messages, which only set flags.
#include "asioserv/stream_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using asioserv::FeedChannel;
using asioserv::FrameRing;
using asioserv::StreamFeed;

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

// Each message the driver may send: whether the worker says it supports it,
// and its answer when sent. Asking about one changes nothing.
TEST(StreamFeed, DriverMessagesAnswerAsTheyAreSupported) {
  asioserv::CallbackShared& shared = asioserv::callback_shared();
  asio::Callbacks& cb = asioserv::driver_callbacks();
  const struct {
    long selector;
    long supported, answer;
  } rows[] = {{asio::kAsioSelectorSupported, 0, 0},
              {asio::kAsioEngineVersion, 1, 2},
              {asio::kAsioResetRequest, 1, 1},
              {asio::kAsioBufferSizeChange, 1, 1},
              {asio::kAsioResyncRequest, 1, 1},
              {asio::kAsioLatenciesChanged, 1, 1},
              {asio::kAsioSupportsTimeInfo, 1, 1},
              {asio::kAsioSupportsTimeCode, 0, 0},
              {asio::kAsioOverload, 0, 0},
              {0, 0, 0},
              {99, 0, 0}};
  shared.rebuild = asioserv::CallbackShared::none;
  shared.latencies_changed = false;
  for (const auto& row : rows) {
    EXPECT_EQ(cb.asioMessage(asio::kAsioSelectorSupported, row.selector, nullptr, nullptr), row.supported)
        << "selector " << row.selector;
    EXPECT_EQ(shared.rebuild.load(), asioserv::CallbackShared::none) << "asked about " << row.selector;
    EXPECT_FALSE(shared.latencies_changed.load()) << "asked about " << row.selector;
  }
  for (const auto& row : rows) {
    if (row.selector == asio::kAsioSelectorSupported) continue;
    EXPECT_EQ(cb.asioMessage(row.selector, 0, nullptr, nullptr), row.answer) << "selector " << row.selector;
  }
  shared.rebuild = asioserv::CallbackShared::none;
  shared.latencies_changed = false;
}

}  // namespace
