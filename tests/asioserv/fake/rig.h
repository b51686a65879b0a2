// A worker on the fake driver and sections, driven request by request as the
// request loop drives it, for the native tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "asioserv/worker.h"
#include "fake/fake_driver.h"
#include "protocol/payloads.h"
#include "protocol/shared_stream.h"

namespace fake {

// payload holds the encoded reply when ok is set, and the exception's message otherwise; text() is
// meant for the latter.
struct Reply {
  bool ok = false;
  std::vector<uint8_t> payload;
  std::string text() const { return std::string(payload.begin(), payload.end()); }
};

inline constexpr Guid kDriver{0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};

// Frame i of a ramp: distinct, exact in Int32LSB and never silent.
inline double ramp(size_t i) {
  // Dividing by a power of two keeps the value exact in a double. Frames up to i = 2^20 - 2 stay
  // below full scale.
  return std::ldexp(static_cast<double>(i + 1), -20);
}
// The same frame scaled by 2^31: 2^31 / 2^20 = 2^11, so frame 0 is 2048 and frame 2 is 6144.
inline int32_t ramp_sample(size_t i) {
  return static_cast<int32_t>(i + 1) << 11;
}

// Tests issue requests through call() and make the driver's side happen through drivers or
// driver(). open() has to succeed before driver() is used.
class Rig {
 public:
  explicit Rig(Profile profile = {}, asioserv::WorkerOptions options = {}) : worker_(drivers, sections, options) {
    drivers.install(kDriver, std::move(profile));
  }

  // Runs one request and then a poll under a single hold of the worker's lock. The poll follows a
  // failed request too, and an exception becomes a Reply with ok false, so tests can check
  // refusals.
  Reply call(protocol::WorkerCommand command, const std::vector<uint8_t>& payload = {}) {
    asioserv::WorkerGuard hold(worker_.lock());
    Reply r;
    try {
      r.payload = worker_.execute(static_cast<uint32_t>(command), payload.data(), payload.size());
      r.ok = true;
    } catch (const std::exception& e) {
      std::string text = e.what();
      r.payload.assign(text.begin(), text.end());
    }
    worker_.poll();
    return r;
  }
  // A failed ASSERT only leaves this function; the calling test goes on unless it checks for fatal
  // failures.
  void open() {
    ASSERT_TRUE(call(protocol::WorkerCommand::OpenDriver,
                     protocol::encode_request<protocol::WorkerCommand::OpenDriver>(kDriver))
                    .ok);
  }
  // Failure is reported without stopping the test, and 0 is returned. 48000 equals the default
  // Profile's rate.
  uint32_t configure(uint32_t frames, std::vector<uint32_t> channels = {0}) {
    Reply r =
        call(protocol::WorkerCommand::ConfigureStream,
             protocol::encode_request<protocol::WorkerCommand::ConfigureStream>({48000, frames, std::move(channels)}));
    EXPECT_TRUE(r.ok) << r.text();
    return r.ok ? protocol::decode_reply<protocol::WorkerCommand::ConfigureStream>(r.payload.data(), r.payload.size())
                : 0;
  }
  // Frames from..to of the ramp, one channel.
  Reply write_ramp(size_t from, size_t to) {
    std::vector<double> v;
    // The range is half open: (0, 3) sends frames 0, 1 and 2, and (3, 6) carries on without a gap.
    for (size_t i = from; i < to; ++i) v.push_back(ramp(i));
    protocol::SampleBytes b = protocol::sample_bytes(v.data(), v.size());
    return call(
        protocol::WorkerCommand::WriteSamples,
        std::vector<uint8_t>(static_cast<const uint8_t*>(b.data), static_cast<const uint8_t*>(b.data) + b.size));
  }
  uint64_t queued() {
    Reply r = call(protocol::WorkerCommand::GetQueuedFrames);
    // Failure gives the largest value, which cannot be mistaken for an empty queue's 0.
    return r.ok ? protocol::decode_reply<protocol::WorkerCommand::GetQueuedFrames>(r.payload.data(), r.payload.size())
                : ~0ull;
  }
  void watch() {
    asioserv::WorkerGuard hold(worker_.lock());
    // Polls only when watch() returns true, under the same hold of the lock.
    if (worker_.watch()) worker_.poll();
  }
  // A section the component made for a stream of this shape, as yet unattached.
  protocol::SharedStreamHeader* section(uint64_t handle, uint32_t channels, uint32_t capacity) {
    // create zeroes the block, so header fields not set below start at 0.
    auto* h = static_cast<protocol::SharedStreamHeader*>(
        sections.create(handle, protocol::shared_stream_bytes(channels, capacity)));
    h->magic = protocol::kSharedStreamMagic;
    h->version = protocol::kSharedStreamVersion;
    h->channels = channels;
    h->capacity = capacity;
    return h;
  }
  // Dereferences the current driver, so one must exist and must not be released meanwhile.
  Driver& driver() { return *drivers.driver(); }
  asioserv::Worker& worker() { return worker_; }

  // Declared before worker_, so both outlive it: a Driver destroyed along with the worker still
  // locks the Host and leaves its samples there.
  Host drivers;
  Sections sections;

 private:
  asioserv::Worker worker_;
};

}  // namespace fake
