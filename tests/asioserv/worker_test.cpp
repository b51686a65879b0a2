// The worker's real request handling on the fake driver: a stream through its
// states, the shared section's attach as a hostile component tries it, and
// the request loop's threads with their boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>

#include "asioserv/request_loop.h"
#include "fake/rig.h"

namespace {

using fake::Profile;
using fake::Reply;
using fake::Rig;
using C = protocol::WorkerCommand;

std::vector<int32_t> heard(const std::vector<int32_t>& played) {
  std::vector<int32_t> music;
  for (int32_t v : played)
    if (v != 0) music.push_back(v);
  return music;
}

std::vector<int32_t> ramp_samples(size_t from, size_t to) {
  std::vector<int32_t> v;
  for (size_t i = from; i < to; ++i) v.push_back(fake::ramp_sample(i));
  return v;
}

// Start, a pause that plays out what the driver holds, a driver's rebuild
// request mid-play: every frame is played once, in order.
TEST(Worker, AStreamPlaysEveryFrameOnceThroughPauseAndRebuild) {
  fake::Profile p;
  p.latency = 100;
  Rig rig(p);
  rig.open();
  rig.configure(1000);
  ASSERT_TRUE(rig.write_ramp(0, 600).ok);
  EXPECT_EQ(rig.queued(), 600u);
  ASSERT_TRUE(rig.call(C::Start).ok);
  for (int k = 0; k < 3; ++k) rig.driver().buffer_switch();
  EXPECT_GT(rig.queued(), 600u - 3 * 64) << "what the driver holds is still queued";
  ASSERT_TRUE(rig.call(C::Stop).ok);
  EXPECT_TRUE(rig.driver().running()) << "a pause first plays out what the driver holds";
  for (int k = 0; k < 4; ++k) rig.driver().buffer_switch();
  rig.watch();
  EXPECT_FALSE(rig.driver().running());
  ASSERT_TRUE(rig.call(C::Start).ok);
  for (int k = 0; k < 2; ++k) rig.driver().buffer_switch();
  // The driver asks to be rebuilt: held until played out, then rebuilt and playing on.
  rig.driver().message(asio::kAsioResetRequest);
  for (int k = 0; k < 4; ++k) rig.driver().buffer_switch();
  std::vector<int32_t> before = rig.driver().played(0);
  rig.watch();
  ASSERT_TRUE(rig.driver().running()) << "the new driver object plays on";
  ASSERT_TRUE(rig.write_ramp(600, 700).ok);
  for (int k = 0; k < 8; ++k) rig.driver().buffer_switch();
  std::vector<int32_t> music = heard(before);
  std::vector<int32_t> after = heard(rig.driver().played(0));
  music.insert(music.end(), after.begin(), after.end());
  EXPECT_EQ(music, ramp_samples(0, 700));
}

// Numbers a driver reports that no size can be made of: each is refused with
// its value, where it would have been used, and the worker goes on; a rate
// that is no number is taken as a driver's that tells none.
TEST(Worker, DriverNumbersPastTheirBoundsAreRefusedWithTheirValue) {
  const std::string driver = "The ASIO driver \"Fake driver\" reports ";
  struct Row {
    const char* what;
    Profile profile;
    protocol::WorkerCommand command;
    std::string error;  // "" for success
  };
  auto with = [](auto change) {
    Profile p;
    change(p);
    return p;
  };
  const std::vector<uint8_t> channel0 = protocol::encode_request<C::SetupTestSignal>(0);
  const Row rows[] = {
      {"4 GHz", with([](Profile& p) { p.rate = 4e9; }), C::SetupTestSignal,
       driver + "a sample rate of 4000000000 Hz, more than the 50000000 Hz a stream can take"},
      {"+inf", with([](Profile& p) { p.rate = INFINITY; }), C::SetupTestSignal,
       driver + "a sample rate of inf Hz, more than the 50000000 Hz a stream can take"},
      {"NaN", with([](Profile& p) { p.rate = NAN; }), C::SetupTestSignal, ""},
      {"40 MHz, a short tone", with([](Profile& p) { p.rate = 4e7; }), C::SetupTestSignal, ""},
      {"latency", with([](Profile& p) { p.latency = 1L << 23; }), C::ConfigureStream,
       driver + "an output latency of 8388608 frames, more than the 4194304 a stream can take"},
      {"buffer", with([](Profile& p) { p.buffer_frames = 1L << 21; }), C::ConfigureStream,
       driver + "a buffer size of 2097152 frames, more than the 1048576 a stream can take"},
      {"channels", with([](Profile& p) { p.types.assign(5000, 18); }), C::OpenDriver,
       driver + "5000 output channels; this worker plays from 0 to 4096"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig(row.profile);
    Reply r = rig.call(C::OpenDriver, protocol::encode_request<C::OpenDriver>(fake::kDriver));
    if (row.command != C::OpenDriver) {
      ASSERT_TRUE(r.ok) << r.text();
      protocol::StreamConfig config{48000, 1000, {0}};
      r = row.command == C::SetupTestSignal
              ? rig.call(C::SetupTestSignal, channel0)
              : rig.call(C::ConfigureStream, protocol::encode_request<C::ConfigureStream>(config));
    }
    EXPECT_EQ(r.ok, row.error.empty()) << r.text();
    if (!row.error.empty()) EXPECT_EQ(r.text(), row.error);
    // The signal's memory stays the same whatever the rate.
    if (r.ok && row.command == C::SetupTestSignal) EXPECT_LE(rig.queued(), uint64_t{1} << 18);
    EXPECT_TRUE(rig.call(C::Ping).ok);
  }
}

// A driver that calls back whenever its buffers exist: before the first
// start, after a stop (a pause played out, a flush) and after a rebuild, its
// switches get silence and take nothing, so every frame is heard once.
TEST(Worker, SwitchesWhileTheDriverIsStoppedTakeNothing) {
  fake::Profile p;
  p.buffer_frames = 32;
  p.switches_while_stopped = true;
  Rig rig(p);
  rig.open();
  rig.configure(1000);
  ASSERT_TRUE(rig.write_ramp(0, 200).ok);
  rig.driver().buffer_switch();  // before the first start
  ASSERT_TRUE(rig.call(C::Start).ok);
  for (int k = 0; k < 3; ++k) rig.driver().buffer_switch();
  ASSERT_TRUE(rig.call(C::Stop).ok);
  for (int k = 0; k < 4; ++k) rig.driver().buffer_switch();  // the pause plays out
  rig.watch();
  ASSERT_FALSE(rig.driver().running());
  for (int k = 0; k < 3; ++k) rig.driver().buffer_switch();  // after the stop
  EXPECT_EQ(rig.queued(), 200u - 3 * 32);
  // A rebuild asked while paused: the new buffers call back before any start.
  rig.driver().message(asio::kAsioBufferSizeChange);
  rig.watch();
  for (int k = 0; k < 3; ++k) rig.driver().buffer_switch();
  ASSERT_TRUE(rig.call(C::Start).ok);
  for (int k = 0; k < 20; ++k) rig.driver().buffer_switch();
  EXPECT_EQ(heard(rig.drivers.played(0)), ramp_samples(0, 200));
}

// A driver whose callback is not kept out of its disposeBuffers: the buffers
// and the feed go only once the switch under way has returned, never under it.
TEST(Worker, BuffersAreDisposedOfOnlyOnceNoSwitchIsUnderWay) {
  fake::Profile p;
  p.unserialised = true;
  Rig rig(p);
  rig.open();
  rig.configure(1000);
  ASSERT_TRUE(rig.write_ramp(0, 200).ok);
  ASSERT_TRUE(rig.call(C::Start).ok);
  std::atomic<bool> inside{false}, go_on{false};
  rig.driver().on_output_ready = [&] {
    inside.store(true);
    while (!go_on.load()) std::this_thread::yield();
  };
  std::thread driver([&] { rig.driver().buffer_switch(); });
  while (!inside.load()) std::this_thread::yield();
  std::thread owner([&] { rig.configure(500); });  // a new stream: the old buffers go
  // The old code disposed of them at once; a fixed one waits, however long.
  for (int k = 0; k < 100 && !rig.driver().disposed_under_a_switch(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  go_on.store(true);
  driver.join();
  owner.join();
  EXPECT_FALSE(rig.driver().disposed_under_a_switch());
}

// A driver that takes a rate only in a new instance of itself: the reset it
// asks for makes one, which plays at the rate; one that never takes it is
// refused with the guide's text, and asks for no further reset.
TEST(Worker, ARateTakenOnlyByANewInstanceIsPlayedByOne) {
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    fake::Profile p;
    p.rate = 44100;
    p.rate_in_new_instance = kind;
    Rig rig(p);
    rig.open();
    testing::internal::CaptureStderr();
    fake::Reply r = rig.call(C::ConfigureStream, protocol::encode_request<C::ConfigureStream>({48000, 1000, {0}}));
    const std::string said = testing::internal::GetCapturedStderr();
    if (kind == 2) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text(), "The ASIO driver \"Fake driver\" cannot play at 48000 Hz; it stays at 44.1 kHz");
      EXPECT_EQ(asioserv::callback_shared().rebuild.load(), asioserv::CallbackShared::none) << said;
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_NE(said.find("driver reset for the rate: reopened"), std::string::npos) << said;
    asio::SampleRate rate = 0;
    rig.driver().getSampleRate(&rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_TRUE(rig.write_ramp(0, 200).ok);
    ASSERT_TRUE(rig.call(C::Start).ok);
    for (int k = 0; k < 6; ++k) rig.driver().buffer_switch();
    EXPECT_EQ(heard(rig.drivers.played(0)), ramp_samples(0, 200));
  }
}

// A hostile component hands the worker handle values that are not its
// section: each refusal leaves every handle as it was, and only the section
// that is attached becomes the worker's, closed once with its stream.
TEST(Worker, AttachTakesOnlyASectionThatIsTheStreamsAndClosesNothingElse) {
  Rig rig;
  rig.open();
  const uint32_t capacity = rig.configure(1000);
  const size_t bytes = protocol::shared_stream_bytes(1, capacity);
  auto make = [&](uint64_t handle, uint32_t channels, uint32_t frames, size_t size) {
    auto* h = static_cast<protocol::SharedStreamHeader*>(rig.sections.create(handle, size));
    h->magic = protocol::kSharedStreamMagic;
    h->version = protocol::kSharedStreamVersion;
    h->channels = channels;
    h->capacity = frames;
  };
  make(0x40, 1, capacity, bytes);
  make(0x44, 2, capacity, protocol::shared_stream_bytes(2, capacity));  // another stream's
  make(0x48, 1, capacity, bytes - 8);                                   // too small for the stream
  struct Row {
    uint64_t handle;
    uint64_t bytes;
    const char* error;
  } rows[] = {
      {0x4, bytes, "AttachSharedStream: the handle value 4 is no section of"},
      {0x44, bytes, "AttachSharedStream: the section describes another stream"},
      {0x48, bytes, "AttachSharedStream: the handle value 72 is no section of"},
      {0x40, bytes - 1, "AttachSharedStream: a section of"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.handle);
    fake::Reply r =
        rig.call(C::AttachSharedStream, protocol::encode_request<C::AttachSharedStream>({row.handle, row.bytes}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text().rfind(row.error, 0), 0u) << r.text();
  }
  EXPECT_TRUE(rig.sections.closed().empty());
  EXPECT_EQ(rig.sections.views(), 0u);
  ASSERT_TRUE(rig.call(C::AttachSharedStream, protocol::encode_request<C::AttachSharedStream>({0x40, bytes})).ok);
  // Its own handle again, and any other, while it is attached.
  EXPECT_FALSE(rig.call(C::AttachSharedStream, protocol::encode_request<C::AttachSharedStream>({0x40, bytes})).ok);
  EXPECT_TRUE(rig.sections.closed().empty());
  rig.configure(500);  // a new stream: the old section goes with the old stream
  EXPECT_EQ(rig.sections.closed(), std::multiset<uint64_t>{0x40});
  EXPECT_EQ(rig.sections.views(), 0u);
}

// A section whose counters cannot be true (written far ahead of what was
// taken): the stream is stopped, the component learns why from the state and
// from every playback request, and nothing outside the section is read; also
// while a driver buffer grown past the section drains it.
TEST(Worker, ImpossibleSectionCountersStopTheStreamWithTheReason) {
  for (bool grown : {false, true}) {
    SCOPED_TRACE(grown ? "a grown driver buffer" : "as configured");
    Rig rig;
    rig.open();
    const uint32_t capacity = rig.configure(1000);
    protocol::SharedStreamHeader* h = rig.section(0x40, 1, capacity);
    std::shared_ptr<asioserv::FrameRing> component = protocol::shared_stream_producer_ring(h);
    ASSERT_TRUE(rig.call(C::AttachSharedStream, protocol::encode_request<C::AttachSharedStream>(
                                                    {0x40, protocol::shared_stream_bytes(1, capacity)}))
                    .ok);
    std::vector<double> frames;
    for (size_t i = 0; i < 500; ++i) frames.push_back(fake::ramp(i));
    ASSERT_EQ(component->write(frames.data(), frames.size()), 500u);
    ASSERT_TRUE(rig.call(C::Start).ok);
    rig.drivers.buffer_switch();
    if (grown) {
      rig.driver().set_buffer_frames(4096);
      rig.drivers.message(asio::kAsioBufferSizeChange);
      for (int k = 0; k < 4; ++k) rig.drivers.buffer_switch();
      rig.watch();
      ASSERT_EQ(h->state.load(), static_cast<uint32_t>(protocol::SharedState::moved));
    }
    h->written.store(h->written.load() + 5 * capacity);
    rig.drivers.buffer_switch();
    rig.watch();
    EXPECT_EQ(h->state.load(), static_cast<uint32_t>(protocol::SharedState::broken));
    EXPECT_FALSE(rig.driver().running());
    const std::string why = "The shared stream cannot be played on: its count of frames written, " +
                            std::to_string(h->written.load()) + ", is more than the " + std::to_string(capacity) +
                            " frames it holds ahead of the ";
    for (C c : {C::GetFreeFrames, C::GetQueuedFrames, C::Start}) {
      fake::Reply r = rig.call(c);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text().rfind(why, 0), 0u) << r.text();
    }
    rig.configure(500);  // a new stream is a new start
    EXPECT_TRUE(rig.call(C::GetFreeFrames).ok);
  }
}

class Replies final : public asioserv::ReplySink {
 public:
  bool write(const uint8_t* bytes, size_t size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.emplace_back(bytes, bytes + size);
    return true;
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> frames_;
};

asioserv::Request request(C command, std::vector<uint8_t> payload = {}) {
  asioserv::Request r;
  r.header = {0, static_cast<uint32_t>(command), static_cast<uint32_t>(payload.size())};
  r.payload = std::move(payload);
  r.payload_read = true;
  return r;
}

// The streaming requests of the pipe fallback run on the thread that reads
// them; every other number, a command or not, goes to the driver's thread,
// where execute answers what is no command.
TEST(RequestLoop, OnlyTheStreamingRequestsRunWhereTheyAreRead) {
  const C streaming[] = {C::SetVolume, C::GetFreeFrames, C::WriteSamples, C::GetQueuedFrames};
  for (uint32_t n = 0; n <= 21; ++n) {
    const bool expected =
        std::find(std::begin(streaming), std::end(streaming), static_cast<C>(n)) == std::end(streaming);
    EXPECT_EQ(asioserv::Worker::needs_driver_thread(n), expected) << n;
  }
  EXPECT_TRUE(asioserv::Worker::needs_driver_thread(0xFFFFFFFFu));
}

// A driver that throws where no request is there to fail (the latency read
// once it runs, in a poll): the thread's boundary reports it and the loop says
// the worker is to end, instead of the exception ending the process.
TEST(RequestLoop, WhatEscapesAThreadEndsTheWorkerWithAReport) {
  fake::Profile p;
  p.throws_once_running = true;
  Rig rig(p);
  Replies out;
  asioserv::RequestLoop loop(rig.worker(), out);
  EXPECT_FALSE(loop.answered_here(request(C::OpenDriver, protocol::encode_request<C::OpenDriver>(fake::kDriver))));
  loop.answer_here(request(C::OpenDriver, protocol::encode_request<C::OpenDriver>(fake::kDriver)));
  loop.answer_here(request(C::ConfigureStream, protocol::encode_request<C::ConfigureStream>({48000, 1000, {0}})));
  EXPECT_TRUE(loop.answered_here(request(C::GetFreeFrames)))
      << "a streaming request is answered on the reader's thread";
  loop.answer_here(request(C::Start));
  EXPECT_EQ(out.count(), 4u);
  EXPECT_FALSE(loop.failed());
  for (int k = 0; k < 3; ++k) rig.driver().buffer_switch();
  testing::internal::CaptureStderr();
  loop.poll();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loop.failed());
  EXPECT_NE(said.find("the driver's thread failed: the fake broke in getLatencies; ending"), std::string::npos) << said;
}

}  // namespace
