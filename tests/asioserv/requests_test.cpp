// Samples queued from a request's payload, wherever its bytes lie.
#include "asioserv/requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(QueueSamples, PayloadAtAnyAlignmentQueuesItsFramesOrSaysWhatWasDropped) {
  const double frames[] = {0.5, -0.25, 1.0, -1.0, 0.125, 0.0};
  for (size_t shift : {0, 1, 3}) {
    SCOPED_TRACE(shift);
    std::vector<uint8_t> bytes(sizeof(frames) + 8);
    std::memcpy(bytes.data() + shift, frames, sizeof(frames));
    asioserv::FrameRing ring(2, 2);
    asioserv::queue_samples(ring, bytes.data() + shift, 0);  // an empty request from a payload at an odd address
    EXPECT_EQ(ring.queued(), 0u);
    try {
      asioserv::queue_samples(ring, bytes.data() + shift, sizeof(frames));
      ADD_FAILURE() << "three frames fit a ring of two";
    } catch (const asioserv::WorkerError& e) {
      EXPECT_STREQ(e.what(), "WriteSamples: 3 frames sent, room for 2; the rest was dropped");
    }
    asioserv::FrameRing::Runs runs = ring.readable(2);
    ASSERT_EQ(runs.first_frames + runs.second_frames, 2u);
    EXPECT_EQ(std::memcmp(runs.first, frames, 2 * runs.first_frames * sizeof(double)), 0);
  }
}

}  // namespace
