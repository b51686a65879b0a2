// How much of a request the worker holds in memory.
#include <gtest/gtest.h>

#include "asioserv/request_frame.h"

namespace {

using asioserv::payload_read_limit;

TEST(RequestFrame, OnlySamplesMayExceedTheSmallLimit) {
  EXPECT_EQ(payload_read_limit(10, 1 << 24), size_t{1} << 24);
  EXPECT_EQ(payload_read_limit(10, 0), 0u);
  EXPECT_EQ(payload_read_limit(7, 1 << 24), protocol::kSmallPayloadLimit);
  EXPECT_EQ(payload_read_limit(99, 1 << 24), protocol::kSmallPayloadLimit);
}

}  // namespace
