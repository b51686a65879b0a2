// The buffering base driven through the host's interface, over a scripted
// fake device that records every device operation.
#include "output/buffered_output.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <vector>

#include "corekit/exceptions.h"
#include "host_chunk.h"

namespace {

using lowpath::output::StreamSpec;

// The base class under test calls these overrides while a test drives it through HostOutput. A
// test sets the inputs (room, queued, queued_script, fail_open) beforehand and reads the counters
// and lists afterwards. The reference count is a constant, so release never destroys the object.
class FakeDevice final : public lowpath::output::BufferedOutput {
 public:
  // ServiceBase: the object lives on the test's stack.
  uint32_t release() override { return 1; }
  uint32_t add_ref() override { return 1; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  void pause(bool) override {}
  void force_play() override { ++force_plays; }
  void set_volume(double) override {}

  void on_update() override { ++updates; }
  // Keeps the chunk's pointer and sizes but not its samples, so a recorded data pointer is good
  // only while the base's buffer stays where it is. The chunk handed over is a read-only view:
  // even with const cast away, both ways of changing it must throw.
  void write(const AudioChunk& chunk) override {
    writes.push_back({chunk.data(),
                      chunk.frames(),
                      chunk.capacity(),
                      {chunk.sample_rate(), chunk.channels(), chunk.channel_mask()}});
    EXPECT_THROW(const_cast<AudioChunk&>(chunk).data_mutable(), corekit::exception_not_implemented);
    EXPECT_THROW(const_cast<AudioChunk&>(chunk).set_frames(1), corekit::exception_not_implemented);
  }
  size_t free_frames() override { return room; }
  // Scripted answers are used up one per call, then the fixed value in queued takes over. Every
  // call is counted, so a test can tell whether the device was asked at all.
  size_t queued_frames() override {
    ++queued_asks;
    if (queued_script.empty()) return queued;
    size_t q = queued_script.front();
    queued_script.pop_front();
    return q;
  }
  void on_flush() override {
    ++flushes;
    forget_open_spec();  // as the real device: a flushed device forgets its stream
  }
  // Throws before recording, so opened lists successful opens only.
  void open_stream(const lowpath::output::StreamSpec& spec) override {
    if (fail_open) throw std::runtime_error("Unsupported channel layout");
    opened.push_back(spec);
  }

  struct Write {
    const double* data;
    size_t frames, capacity;
    lowpath::output::StreamSpec spec;
  };
  // Writes do not reduce this: the device offers the same room on every update until a test
  // changes it.
  size_t room = SIZE_MAX;
  size_t queued = 0;
  std::deque<size_t> queued_script;
  bool fail_open = false;
  int updates = 0, force_plays = 0, queued_asks = 0, flushes = 0;
  std::vector<Write> writes;
  std::vector<lowpath::output::StreamSpec> opened;
};

// What update returns when no frames are waiting. It equals the default room, so a write of 10
// frames into that room gives kNoLimit - 10.
constexpr size_t kNoLimit = SIZE_MAX;

TEST(BufferedOutput, NothingDeliveredAsksTheDeviceNothing) {
  FakeDevice device;
  HostOutput& host = device;
  EXPECT_EQ(host.update(), kNoLimit);
  EXPECT_EQ(host.latency(), 0.0);
  EXPECT_EQ(device.queued_asks, 0);
  EXPECT_TRUE(device.opened.empty());
  // Starts false so that the true checked below can only come from update_ready.
  bool ready = false;
  host.update_ready(ready);
  EXPECT_TRUE(ready);
}

// With 100 frames of room per update, 256 frames go out as 100, 100 and 56. The first two updates
// fill the room and return 0, the third returns 100 - 56 = 44, and the fourth has nothing left to
// send.
TEST(BufferedOutput, BlockGoesOutInPiecesAsTheDeviceHasRoom) {
  FakeDevice device;
  HostOutput& host = device;
  device.room = 100;
  HostChunk chunk(44100, 2, 256);
  host.push_block(chunk);
  EXPECT_EQ(host.update(), 0u);
  EXPECT_EQ(device.queued_asks, 1) << "asked before the first open";
  ASSERT_EQ(device.opened.size(), 1u);
  EXPECT_EQ(device.opened[0], (lowpath::output::StreamSpec{44100, 2, 3}));
  EXPECT_EQ(host.update(), 0u);
  EXPECT_EQ(host.update(), 44u) << "the last 56 frames leave 44 of the room";
  EXPECT_EQ(host.update(), kNoLimit);

  ASSERT_EQ(device.writes.size(), 3u);
  size_t frames[] = {100, 100, 56};
  // Counts samples, not frames: the pieces start at 0, 200 and 400.
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    const auto& w = device.writes[i];
    EXPECT_EQ(w.frames, frames[i]);
    // Capacity is in samples, so 100 stereo frames give 200.
    EXPECT_EQ(w.capacity, frames[i] * 2);
    EXPECT_EQ(w.spec, (lowpath::output::StreamSpec{44100, 2, 3}));
    EXPECT_EQ(w.data[0], double(at)) << "piece " << i << " starts where the previous ended";
    EXPECT_EQ(w.data, device.samples().data() + at) << "a view, not a copy";
    at += frames[i] * 2;
  }
  EXPECT_EQ(device.opened.size(), 1u);
}

TEST(BufferedOutput, FormatChangeWaitsUntilTheDeviceQueueIsEmpty) {
  FakeDevice device;
  HostOutput& host = device;
  HostChunk first(44100, 2, 10);
  host.push_block(first);
  EXPECT_EQ(host.update(), kNoLimit - 10);
  HostChunk second(48000, 6, 10, 0x3F);
  host.push_block(second);
  // Set only now, because the first update has already asked for the queue once before its own
  // open. The answers 300 and 120 keep the new format waiting; 0 lets it open.
  device.queued_script = {300, 120, 0};
  EXPECT_EQ(host.update(), 0u);
  EXPECT_EQ(host.update(), 0u);
  EXPECT_EQ(device.force_plays, 2) << "force_play on every update while the old format plays out";
  EXPECT_EQ(device.writes.size(), 1u);
  EXPECT_EQ(host.update(), kNoLimit - 10);
  ASSERT_EQ(device.opened.size(), 2u);
  EXPECT_EQ(device.opened[1], (lowpath::output::StreamSpec{48000, 6, 0x3F}));
  EXPECT_EQ(device.force_plays, 2);
  EXPECT_EQ(device.writes.back().spec, (lowpath::output::StreamSpec{48000, 6, 0x3F}));
}

// Both limits are inclusive: 1000 to 20000000 Hz and 1 to 256 channels.
TEST(BufferedOutput, SpecLimits) {
  struct Row {
    uint32_t rate, channels;
    bool accepted;
  } rows[] = {
      {1000, 2, true}, {20000000, 2, true},  {44100, 256, true},  {44100, 1, true},
      {999, 2, false}, {20000001, 2, false}, {44100, 257, false}, {44100, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels");
    FakeDevice device;
    HostOutput& host = device;
    HostChunk previous(44100, 2, 4);
    host.push_block(previous);
    // Two updates are needed to use up the 4 frames, 2 in each; otherwise the next push would be
    // refused for a different reason.
    device.room = 2;
    host.update();  // half of the previous block is still waiting
    device.room = SIZE_MAX;
    host.update();
    // The 3 here is the frame count. The mask 3 expected below is what HostChunk reports when none
    // is given.
    HostChunk chunk(r.rate, r.channels, 3);
    if (r.accepted) {
      EXPECT_NO_THROW(host.push_block(chunk));
      EXPECT_EQ(device.pending_spec(), (lowpath::output::StreamSpec{r.rate, r.channels, 3}));
    } else {
      try {
        host.push_block(chunk);
        ADD_FAILURE() << "accepted";
      } catch (const tunewright_io::exception_io_data& e) {
        EXPECT_STREQ(e.what(), "Invalid audio stream specifications");
      }
      // A refused block must leave the previous one untouched: 4 stereo frames are 8 samples, all
      // of them already read.
      EXPECT_EQ(device.pending_spec(), (lowpath::output::StreamSpec{44100, 2, 3}));
      EXPECT_EQ(device.samples().size(), 8u);
      EXPECT_EQ(device.read_position(), 8u);
    }
  }
}

TEST(BufferedOutput, BlockBeforeThePreviousIsUsedUpIsRefused) {
  FakeDevice device;
  HostOutput& host = device;
  HostChunk empty(44100, 2, 0), block(44100, 2, 8), other(48000, 1, 5);
  host.push_block(empty);
  host.push_block(block);  // the empty one was used up at once
  try {
    host.push_block(other);
    FAIL() << "accepted";
  } catch (const corekit::exception_dynamic_assert& e) {
    EXPECT_STREQ(e.what(), "dynamic_assert failure");
  }
  EXPECT_EQ(device.pending_spec(), (lowpath::output::StreamSpec{44100, 2, 3}));
  EXPECT_EQ(device.samples().size(), 16u);
}

// A new format matters only once there are frames to play in it, so an empty block neither asks
// for the queue nor opens a stream.
TEST(BufferedOutput, EmptyBlockOfANewSpecDoesNotReconfigure) {
  FakeDevice device;
  HostOutput& host = device;
  HostChunk block(44100, 2, 8), empty(96000, 2, 0);
  host.push_block(block);
  host.update();
  int asks = device.queued_asks;
  host.push_block(empty);
  EXPECT_EQ(host.update(), kNoLimit);
  EXPECT_EQ(device.opened.size(), 1u);
  EXPECT_EQ(device.queued_asks, asks);
}

TEST(BufferedOutput, LatencyCountsTheBlockAndAsksTheDeviceOnlyWhenConfigured) {
  FakeDevice device;
  HostOutput& host = device;
  HostChunk block(1000, 2, 256);
  host.push_block(block);
  EXPECT_DOUBLE_EQ(host.latency(), 0.256);
  EXPECT_EQ(device.queued_asks, 0);
  device.room = 100;
  host.update();
  device.queued = 500;
  int asks = device.queued_asks;
  // 100 of the 256 frames have gone out, so 156 waiting plus 500 in the device make 656 frames, or
  // 0.656 s at 1000 Hz.
  EXPECT_DOUBLE_EQ(host.latency(), 0.156 + 0.5);
  EXPECT_EQ(device.queued_asks, asks + 1);
}

TEST(BufferedOutput, FlushDropsTheBlockAndTheNextOneReopens) {
  for (bool alternate : {false, true}) {
    SCOPED_TRACE(alternate ? "flush_alternate" : "flush");
    FakeDevice device;
    HostOutput& host = device;
    // Leaves 54 of the 64 frames waiting, so the flush has something to drop.
    device.room = 10;
    HostChunk block(44100, 2, 64);
    host.push_block(block);
    host.update();
    alternate ? host.flush_alternate() : host.flush();
    EXPECT_EQ(device.flushes, 1);
    EXPECT_EQ(device.samples().size(), 0u);
    // The flush keeps the pending spec but forgets the open one, which is why the same format is
    // opened a second time below.
    EXPECT_EQ(device.pending_spec(), (lowpath::output::StreamSpec{44100, 2, 3}));
    EXPECT_EQ(host.update(), kNoLimit);
    EXPECT_EQ(host.latency(), 0.0);
    host.push_block(block);  // allowed at once: nothing is left over
    int asks = device.queued_asks;
    host.update();
    EXPECT_EQ(device.queued_asks, asks + 1);
    EXPECT_EQ(device.opened.size(), 2u);
  }
}

TEST(BufferedOutput, FailedOpenIsRetriedOnTheNextUpdate) {
  FakeDevice device;
  HostOutput& host = device;
  HostChunk block(44100, 2, 8);
  host.push_block(block);
  device.fail_open = true;
  EXPECT_THROW(host.update(), std::runtime_error);
  // The open spec stays empty after the throw and the block is kept, so the next update tries
  // again and writes all 8 frames.
  EXPECT_EQ(device.open_spec(), lowpath::output::StreamSpec{});
  device.fail_open = false;
  EXPECT_EQ(host.update(), kNoLimit - 8);
  EXPECT_EQ(device.opened.size(), 1u);
}

TEST(BufferedOutput, SteadyStreamOfEqualBlocksAllocatesOnlyForTheFirst) {
  FakeDevice device;
  HostOutput& host = device;
  HostChunk block(44100, 2, 512);
  host.push_block(block);
  const double* storage = device.samples().data();
  size_t capacity = device.samples().capacity();
  EXPECT_EQ(capacity, 1024u);
  for (int i = 0; i < 200; ++i) {
    // Room is unlimited here, so one call takes the whole block and returns a nonzero value. The
    // push that follows is then allowed.
    while (host.update() == 0) {
    }
    host.push_block(block);
    ASSERT_EQ(device.samples().data(), storage) << "block " << i;
    ASSERT_EQ(device.samples().capacity(), capacity);
  }
  HostChunk smaller(44100, 2, 100);
  host.update();
  // A shorter block must reuse the larger storage rather than replace it.
  host.push_block(smaller);
  EXPECT_EQ(device.samples().data(), storage);
}

// Plays the host's side of the callback: it checks the target it is given, whose second returns 5
// when the flag is true and 5 + 7 = 12 when it is false. The distinctive return value shows that
// host_defined_16 passes the probe's result through.
class HostProbe final : public OutputProbe {
 public:
  uint32_t release() override { return 1; }
  uint32_t add_ref() override { return 1; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  void reserved4() override { ADD_FAILURE() << "the fourth operation was called"; }
  size_t visit(OutputProbeTarget* target) override {
    EXPECT_TRUE(target->first());
    EXPECT_EQ(target->second(true, 5, 7), 5u);
    EXPECT_EQ(target->second(false, 5, 7), 12u);
    return 4242;
  }
};

TEST(BufferedOutput, HostDefinedSlotsAnswerAsTheHostExpects) {
  FakeDevice device;
  HostOutput& host = device;
  EXPECT_FALSE(host.host_defined_11());
  host.host_defined_12();
  host.host_defined_13();
  EXPECT_EQ(host.host_defined_15(), 0u);
  HostProbe probe;
  EXPECT_EQ(host.host_defined_16(&probe), 4242u);
  EXPECT_EQ(host.host_defined_17(), 0u);
  EXPECT_TRUE(host.host_defined_18());
  EXPECT_EQ(host.host_defined_20(), 0u);
  // None of these slots may run the device's update step.
  EXPECT_EQ(device.updates, 0);
}

}  // namespace
