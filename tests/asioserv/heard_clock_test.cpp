// The frames still to be heard: against a frame-by-frame model, at the end
// of the music, between switches, and read by another thread while the
// switches go round the history.
#include "asioserv/heard_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using asioserv::HeardClock;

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

// A reader on another thread sees the counts of one switch, never parts of
// two: each snapshot's stamp names its switch, whose counts the model knows.
// The switches go round the history many times meanwhile.
TEST(HeardClock, AReaderOnAnotherThreadSeesOneSwitchWhole) {
  constexpr uint64_t b = 64, latency = 3 * b + 17, switches = 200000;
  // Music of varying length, so that counts of two switches differ.
  std::vector<uint32_t> audio(switches);
  for (uint64_t s = 0; s < switches; ++s) audio[s] = static_cast<uint32_t>(s % 5 == 4 ? s % b : b);
  // The truth after switch s (1-based), `played` frames into its period.
  std::vector<uint64_t> before(switches + 1, 0);
  for (uint64_t s = 0; s < switches; ++s) before[s + 1] = before[s] + audio[s];
  auto truth = [&](uint64_t s, uint64_t played) {
    const uint64_t handed = before[s];
    if ((s - 1) * b + played <= latency) return handed;
    const uint64_t boundary = (s - 1) * b + played - latency, k = boundary / b;
    const uint64_t heard = k >= s ? handed : before[k] + std::min<uint64_t>(audio[k], boundary - k * b);
    return handed - heard;
  };
  HeardClock clock(static_cast<long>(b));
  clock.restart(static_cast<long>(latency));
  std::atomic<bool> done{false};
  std::thread driver([&] {
    for (uint64_t s = 0; s < switches; ++s) clock.on_switch(audio[s], 1000 * (s + 1));
    done = true;
  });
  uint64_t reads = 0, mismatches = 0;
  while (!done) {
    protocol::ClockSnapshot c = clock.snapshot();
    if (c.stamp == 0) continue;
    const uint64_t s = c.stamp / 1000;
    ++reads;
    if (c.at_switch != truth(s, 0) || c.at_next != truth(s, b)) {
      if (++mismatches <= 5)
        ADD_FAILURE() << "switch " << s << ": " << c.at_switch << " and " << c.at_next << ", not " << truth(s, 0)
                      << " and " << truth(s, b);
    }
  }
  driver.join();
  EXPECT_EQ(mismatches, 0u) << "of " << reads << " reads";
  EXPECT_EQ(clock.switches(), switches);
}

}  // namespace
