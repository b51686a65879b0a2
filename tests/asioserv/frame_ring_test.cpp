// The frame ring: room and queue accounting across the wrap, and a producer
// and a consumer thread that neither lose nor repeat a frame.
#include "protocol/frame_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using protocol::FrameRing;

std::vector<double> take(FrameRing& ring, size_t max) {
  FrameRing::Runs r = ring.readable(max);
  std::vector<double> out(r.first, r.first + r.first_frames * ring.channels());
  out.insert(out.end(), r.second, r.second + r.second_frames * ring.channels());
  ring.consume(r.first_frames + r.second_frames);
  return out;
}

TEST(FrameRing, KeepsFramesInOrderAcrossTheWrap) {
  FrameRing ring(4, 2);
  EXPECT_EQ(ring.free_frames(), 4u);
  EXPECT_EQ(ring.queued(), 0u);
  const double a[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.write(a, 3), 3u);
  EXPECT_EQ(take(ring, 2), (std::vector<double>{1, 2, 3, 4}));
  const double b[] = {7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(ring.write(b, 4), 3u);  // room for three: the fourth is refused, not overwritten
  EXPECT_EQ(ring.free_frames(), 0u);
  EXPECT_EQ(ring.queued(), 4u);
  FrameRing::Runs r = ring.readable(10);
  EXPECT_EQ(r.first_frames, 2u);  // up to the end of the storage, then from its start
  EXPECT_EQ(r.second_frames, 2u);
  EXPECT_EQ(take(ring, 10), (std::vector<double>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(ring.queued(), 0u);
}

// The room leaves out what the driver holds; a driver whose held count grows
// after the producer looked (it told its latency once running) must not make
// the write that follows drop frames.
TEST(FrameRing, AWriteTakesWhatTheRoomAllowedWhenTheDriverHoldsMoreSince) {
  FrameRing ring(10, 1);
  const double a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ring.write(a, 4);
  take(ring, 4);
  ring.set_reserved(4);
  ASSERT_EQ(ring.free_frames(), 6u);
  ring.set_reserved(9);
  EXPECT_EQ(ring.free_frames(), 1u);
  EXPECT_EQ(ring.write(a, 6), 6u);
  EXPECT_EQ(ring.write(a, 10), 4u) << "never past the storage";
}

TEST(FrameRing, ClearEmptiesTheQueue) {
  FrameRing ring(8, 1);
  const double a[] = {1, 2, 3};
  ring.write(a, 3);
  ring.clear();
  EXPECT_EQ(ring.queued(), 0u);
  EXPECT_EQ(ring.free_frames(), 8u);
  EXPECT_EQ(ring.readable(8).first_frames, 0u);
  ring.write(a, 1);
  EXPECT_EQ(take(ring, 8), std::vector<double>{1});
}

// The worker's view of a section another process writes: its own counts,
// published there but never read back, and `written` checked at every look;
// a count that cannot be true leaves nothing to read and says what it was.
TEST(FrameRing, AnUntrustedProducersCountIsCheckedAndItsConsumersOwnAreKept) {
  struct Row {
    const char* what;
    uint64_t written;  // scribbled after 10 frames were written and taken
    size_t readable;
    const char* fault;
  } rows[] = {
      {"as it should be", 1010 + 64, 64, ""},
      {"went back", 1003, 0, "its count of frames written went back from 1010 to 1003"},
      {"too far ahead", 1010 + 65, 0,
       "its count of frames written, 1075, is more than the 64 frames it holds ahead of the 1010 taken"},
      {"wrapped round", ~uint64_t{0}, 0,
       "its count of frames written, 18446744073709551615, is more than the 64 frames it holds ahead of the 1010 "
       "taken"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<double> storage(64 * 2);
    std::atomic<uint64_t> written{1000}, read{7}, reserved{9};  // what the section held before
    FrameRing producer(64, 2, storage.data(), &written, &read, &reserved);
    FrameRing consumer(FrameRing::Untrusted{}, 64, 2, storage.data(), &written, &read, &reserved);
    EXPECT_EQ(read.load(), 1000u) << "taken up from where the producer is";
    const double frames[20] = {};
    ASSERT_EQ(producer.write(frames, 10), 10u);
    EXPECT_EQ(take(consumer, 100).size(), 20u);
    consumer.set_reserved(4);
    EXPECT_EQ(read.load(), 1010u);
    EXPECT_EQ(reserved.load(), 4u);
    // Its own counts are the consumer's, whatever the section says.
    read.store(0);
    reserved.store(1u << 30);
    EXPECT_EQ(consumer.queued(), 0u);
    EXPECT_EQ(consumer.free_frames(), 60u);
    written.store(row.written);
    FrameRing::Runs r = consumer.readable(1000);
    EXPECT_EQ(r.first_frames + r.second_frames, row.readable);
    EXPECT_EQ(consumer.fault(), row.fault);
    if (*row.fault) {
      EXPECT_EQ(consumer.queued(), 0u);
      written.store(1010);  // a fault is for good
      EXPECT_EQ(consumer.readable(1000).first_frames, 0u);
    }
  }
}

TEST(FrameRing, ConcurrentProducerAndConsumerSeeEveryFrameOnce) {
  FrameRing ring(257, 2);
  const size_t total = 200000;
  std::thread producer([&] {
    size_t next = 0;
    double block[2 * 64];
    while (next < total) {
      size_t n = std::min<size_t>(64, total - next);
      for (size_t i = 0; i < n; ++i) block[2 * i] = block[2 * i + 1] = static_cast<double>(next + i);
      size_t done = 0;
      while (done < n) done += ring.write(block + 2 * done, n - done);
      next += n;
    }
  });
  size_t expected = 0;
  size_t faults = 0;
  while (expected < total) {
    std::vector<double> got = take(ring, 100);
    for (size_t i = 0; i < got.size(); i += 2) {
      if (got[i] != static_cast<double>(expected) || got[i + 1] != got[i]) ++faults;
      ++expected;
    }
  }
  producer.join();
  EXPECT_EQ(faults, 0u);
  EXPECT_EQ(ring.queued(), 0u);
}

}  // namespace
