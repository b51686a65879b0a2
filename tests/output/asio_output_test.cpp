// The real lowpath.dll, loaded as the host loads it, driving a scripted fake
// worker: the output entry, opening an output, and the command sequences of
// streaming, pause, flush, volume and latency as the worker receives them.
#include "output/asio_output.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/driver_key.h"
#include "catalogue/driver_replies.h"
#include "component_loader.h"
#include "corekit/win/handle.h"
#include "host_chunk.h"
#include "host_core.h"
#include "memory_streams.h"
#include "tunewright/guids.h"
#include "tunewright/output.h"
#include "worker_client/fake.h"
#include "worker_client/worker_commands.h"

namespace {

using lowpath_test::driver_entry;
using lowpath_test::u32;

using enum protocol::WorkerCommand;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) s += {digits[c >> 4], digits[c & 15]};
  return s;
}
std::string u64(uint64_t v) {
  return u32(static_cast<uint32_t>(v)) + u32(static_cast<uint32_t>(v >> 32));
}

// Script entries for the fake, one per request.
std::string answer(const std::string& payload) {
  return "reply=1:" + hex(payload);
}
std::string free_frames(uint32_t n) {
  return answer(u32(n));
}
std::string queued(uint64_t n) {
  return answer(u64(n));
}
std::string channel_count(uint32_t n) {
  return answer(u32(n));
}
const std::string ok;  // success for a call, nothing for a send

std::string join(const std::vector<std::string>& entries) {
  std::string s;
  for (size_t i = 0; i < entries.size(); ++i) s += (i ? ";" : "") + entries[i];
  return s;
}

struct Request {
  uint32_t no_reply;
  protocol::WorkerCommand command;
  std::string payload;
};

// Every request the fake received, in order.
std::vector<Request> all_requests(const std::string& log) {
  std::vector<Request> out;
  auto get = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(log[at + i])) << (8 * i);
    return v;
  };
  for (size_t at = 0; at + 12 <= log.size();) {
    uint32_t length = get(at + 8);
    out.push_back({get(at), protocol::WorkerCommand(get(at + 4)), log.substr(at + 12, length)});
    at += 12 + length;
  }
  return out;
}

// The pipe exchanges, as a worker without the shared stream sees them: the
// offer it refused is checked on its own (OffersTheSharedStreamRightAfterOpening).
std::vector<Request> requests(const std::string& log) {
  std::vector<Request> out;
  for (Request& r : all_requests(log))
    if (r.command != protocol::WorkerCommand::OfferSharedStream) out.push_back(std::move(r));
  return out;
}

std::vector<protocol::WorkerCommand> commands(const fake::Script& script) {
  std::vector<protocol::WorkerCommand> out;
  for (const Request& r : requests(script.log())) out.push_back(r.command);
  return out;
}

std::string doubles(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

struct Device {
  Guid id;
  std::string name;
};

class Collect final : public DeviceEnumCallback {
 public:
  void on_device(const Guid& id, const char* name, uint32_t length) override {
    EXPECT_EQ(length, 0xFFFFFFFFu);
    devices.push_back({id, name});
  }
  std::vector<Device> devices;
};

// Releases the host's reference at the end of a test, as the host would.
struct OutputRef {
  HostOutput* p = nullptr;
  ~OutputRef() { reset(); }
  HostOutput* operator->() { return p; }
  // The worker has read every request once it is gone: a request sent
  // without a reply is in the log only then.
  void reset() {
    if (p) p->release();
    p = nullptr;
  }
};

const Guid kStereo = lowpath_test::kGuidA;
const Guid kSurround = lowpath_test::kGuidB;
const Guid kSilent = lowpath_test::kGuidC;

// A folder of the test's own holding lowpath.dll and the fake as the worker.
class OutputTest : public ::testing::Test {
 protected:
  // Stored settings the host hands over before anything is listed.
  virtual std::string configuration() { return std::string(); }

  void SetUp() override {
    component_ = std::make_unique<twhost::LoadedComponent>(
        twhost::executable_directory() + L"asio_output_tests\\lowpath.dll", host_.registry);
    std::string config = configuration();
    std::vector<uint8_t> bytes(config.begin(), config.end());
    twhost::MemoryReader reader(bytes);
    twhost::NeverAbort abort;
    component_->client().load_configuration(&reader, &abort);
    ServiceBase* s = nullptr;
    ServiceFactory* f = component_->factory(tw_guids::output_entry_class);
    ASSERT_NE(f, nullptr);
    f->create(&s);
    entry_ = static_cast<OutputEntry*>(s);
    // The first listing enumerates the drivers through a worker of its own.
    std::string list = u32(3) + driver_entry(kStereo, u"Stereo", {}) + driver_entry(kSurround, u"Surround", {}) +
                       driver_entry(kSilent, u"Silent", {});
    fake::Script listing(answer(list).c_str());
    Collect c;
    entry_->enumerate_devices(c);
    devices_ = c.devices;
  }
  void TearDown() override { component_.reset(); }

  Guid id(const char* name) {
    for (const Device& d : devices_)
      if (d.name == name) return d.id;
    ADD_FAILURE() << "no device " << name;
    return Guid{};
  }
  // An output on a driver device, with the fake answering the given channel count.
  void open(OutputRef& out, const char* device, double seconds = 0.5) {
    entry_->instantiate(&out.p, id(device), seconds);
    ASSERT_NE(out.p, nullptr);
  }
  std::vector<std::string> console() { return host_.console.lines(); }

  // Before the component: its 64-bit view then has a driver for the fake to list.
  lowpath_test::DriverKey driver_key_;
  twhost::StandardHost host_{false};
  std::unique_ptr<twhost::LoadedComponent> component_;
  OutputEntry* entry_ = nullptr;
  std::vector<Device> devices_;
};

TEST_F(OutputTest, EntryNamesTheMethodAndListsTheDriversInOrder) {
  EXPECT_STREQ(entry_->method_name(), "ASIO");
  EXPECT_EQ(entry_->method_flags(), 72u);
  Guid g{};
  EXPECT_EQ(entry_->method_guid(&g), &g);
  EXPECT_EQ(g, tw_guids::asio_output_method);
  ASSERT_EQ(devices_.size(), 3u);
  EXPECT_EQ(devices_[0].name, "Stereo");
  EXPECT_EQ(devices_[1].name, "Surround");
  EXPECT_EQ(devices_[2].name, "Silent");
  EXPECT_FALSE(devices_[0].id == devices_[1].id);
  // A second listing starts no worker: the catalogue enumerates once.
  fake::Script none("fail=no second enumeration");
  Collect again;
  entry_->enumerate_devices(again);
  ASSERT_EQ(again.devices.size(), 3u);
  EXPECT_TRUE(none.log().empty());
}

TEST_F(OutputTest, OpeningFailuresReachTheHostAndLeaveTheReferenceAlone) {
  struct Row {
    const char* what;
    const char* device;
    std::string script;
    const char* message;
  } rows[] = {
      {"unknown id", nullptr, "", "Could not locate the specified virtual ASIO device"},
      {"driver refuses to open", "Stereo", "fail=No such driver", "No such driver"},
      {"no output channels", "Silent", join({ok, channel_count(0)}), "Invalid device"},
      {"channel count refused", "Stereo", join({ok, "fail=count refused"}), "count refused"},
      {"channel count too short", "Stereo", join({ok, answer("\x02")}), "Unsupported format or corrupted file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fake::Script play(r.script.c_str());
    HostOutput* out = reinterpret_cast<HostOutput*>(&host_.popup);  // any object: it must stay as it is
    uint32_t before = host_.popup.references();
    Guid unknown{0x12345678, 1, 2, {3}};
    try {
      entry_->instantiate(&out, r.device ? id(r.device) : unknown, 0.5);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    EXPECT_EQ(out, reinterpret_cast<HostOutput*>(&host_.popup));
    EXPECT_EQ(host_.popup.references(), before);
  }
}

// The shared stream is offered once, right after the driver opened; a worker
// that refuses it gets exactly the pipe exchanges of the other tests.
TEST_F(OutputTest, OffersTheSharedStreamRightAfterOpening) {
  fake::Script play(join({ok, channel_count(2)}).c_str());
  OutputRef out;
  open(out, "Stereo");
  std::vector<protocol::WorkerCommand> all;
  for (const Request& r : all_requests(play.log())) all.push_back(r.command);
  std::vector<protocol::WorkerCommand> expected{OpenDriver, protocol::WorkerCommand::OfferSharedStream,
                                                GetChannelCount};
  EXPECT_EQ(all, expected);
}

TEST_F(OutputTest, OutputCountsReferencesAndAnswersItsFiveInterfaces) {
  fake::Script play(join({ok, channel_count(2), ok, channel_count(2)}).c_str());
  OutputRef a, b;
  open(a, "Stereo");
  open(b, "Stereo");
  EXPECT_NE(a.p, b.p);
  // Two outputs, two workers: each one's script starts from its first entry.
  std::vector<protocol::WorkerCommand> expected{OpenDriver, GetChannelCount, OpenDriver, GetChannelCount};
  EXPECT_EQ(commands(play), expected);
  for (const Guid& g : lowpath::output::kOutputInterfaceGuids) {
    ServiceBase* q = nullptr;
    EXPECT_TRUE(a->query(&q, g));
    EXPECT_EQ(q, static_cast<ServiceBase*>(a.p));
    EXPECT_EQ(a->release(), 1u);
  }
  ServiceBase* untouched = nullptr;
  EXPECT_FALSE(a->query(&untouched, tw_guids::output_entry_class));
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(a->add_ref(), 2u);
  EXPECT_EQ(a->release(), 1u);
  // The last release ends the output without a word more to its worker.
  EXPECT_EQ(b->release(), 0u);
  b.p = nullptr;
  EXPECT_EQ(commands(play), expected);
}

// Nothing plays before the start, so the room is the worker's first answer
// less what was sent: it is not asked again.
TEST_F(OutputTest, StartsOnceTheWorkerBufferIsAtLeastHalfFull) {
  struct Row {
    double seconds;
    uint32_t buffer_frames, written;
    bool starts;
  } rows[] = {{0.5, 500, 750, true}, {0.5, 500, 749, false}, {0.501, 501, 750, true}, {0.501, 501, 749, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.buffer_frames << " frames, " << r.written << " written");
    fake::Script play(join({ok, channel_count(2), queued(0), ok, free_frames(1000), ok, ok}).c_str());
    OutputRef out;
    open(out, "Stereo", r.seconds);
    HostChunk block(1000, 2, r.written, 3);
    EXPECT_EQ(out->update(), SIZE_MAX);
    out->push_block(block);
    EXPECT_EQ(out->update(), 1000u - r.written);  // room left after the write
    EXPECT_EQ(out->update(), SIZE_MAX);
    out.reset();
    std::vector<Request> log = requests(play.log());
    std::vector<protocol::WorkerCommand> expected{OpenDriver,      GetChannelCount, GetQueuedFrames,
                                                  ConfigureStream, GetFreeFrames,   WriteSamples};
    if (r.starts) expected.push_back(Start);
    std::vector<protocol::WorkerCommand> got;
    for (const Request& q : log) got.push_back(q.command);
    EXPECT_EQ(got, expected);
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[3].payload, u32(1000) + u32(r.buffer_frames) + u32(0) + u32(1));
    EXPECT_EQ(log[5].no_reply, 1u);
    EXPECT_EQ(log[5].payload, doubles(block.samples()));
  }
}

// Frames go out a quarter of the buffer at a time, or when the host hands
// nothing more over; what is held back counts as queued.
TEST_F(OutputTest, BlocksGoOutTogetherInBatches) {
  fake::Script play(join({ok, channel_count(2), queued(0), ok, free_frames(1000), queued(0)}).c_str());
  OutputRef out;
  open(out, "Stereo");  // 500 frames: batches of 125
  HostChunk first(1000, 2, 100, 3), second(1000, 2, 100, 3), third(1000, 2, 50, 3);
  out->push_block(first);
  EXPECT_EQ(out->update(), 900u);
  EXPECT_DOUBLE_EQ(out->latency(), 0.1);
  out->push_block(second);
  EXPECT_EQ(out->update(), 800u);  // the room the worker answered is still known
  out->push_block(third);
  EXPECT_EQ(out->update(), 750u);
  EXPECT_EQ(out->update(), SIZE_MAX);
  out.reset();
  std::vector<Request> log = requests(play.log());
  std::vector<protocol::WorkerCommand> got;
  for (const Request& q : log) got.push_back(q.command);
  std::vector<protocol::WorkerCommand> expected{OpenDriver,    GetChannelCount, GetQueuedFrames, ConfigureStream,
                                                GetFreeFrames, GetQueuedFrames, WriteSamples,    WriteSamples};
  ASSERT_EQ(got, expected);
  EXPECT_EQ(log[6].payload, doubles(first.samples()) + doubles(second.samples()));
  EXPECT_EQ(log[7].payload, doubles(third.samples()));
}

// While the driver plays, the worker is asked for its room no sooner than it
// can have freed a batch at the stream's rate once its answers show it frees
// less: here 2 s at 1000 Hz, batches of 500 frames, asked every 500 ms at
// most, where an update comes every 50 ms.
TEST_F(OutputTest, APlayingStreamIsAskedForRoomOnceABatchCanHaveBeenFreed) {
  std::vector<std::string> script{ok, channel_count(2), queued(0), ok, free_frames(2000), ok, ok};
  for (int i = 0; i < 100; ++i) script.push_back(free_frames(0));
  fake::Script play(join(script).c_str());
  OutputRef out;
  open(out, "Stereo", 2.0);
  HostChunk block(1000, 2, 2000, 3);
  out->push_block(block);
  EXPECT_EQ(out->update(), 0u);  // the ring is full: started at the next update
  out->push_block(block);
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + std::chrono::seconds(2);
  size_t updates = 0;
  double longest_gap = 0;  // between two updates, as the machine allowed
  for (auto last = began; std::chrono::steady_clock::now() < until;) {
    EXPECT_EQ(out->update(), 0u);
    ++updates;
    Sleep(50);
    const auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
    last = now;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  out.reset();
  std::vector<protocol::WorkerCommand> got = commands(play);
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(got[6], Start);
  size_t asked = std::count(got.begin() + 7, got.end(), GetFreeFrames);
  // The wait between asks doubles from 1 ms to 500 ms (9 steps), and an ask
  // comes at the first update after it: at least one in each 500 ms and
  // longest gap, and no more than the steps and one each 500 ms after them.
  // Every update asking (about 40 on an idle machine) is beyond that.
  EXPECT_GE(static_cast<double>(asked), std::floor(seconds / (0.5 + longest_gap)))
      << updates << " updates in " << seconds << " s";
  EXPECT_LE(static_cast<double>(asked), std::min<double>(static_cast<double>(updates), 9 + seconds / 0.5 + 1))
      << updates << " updates in " << seconds << " s";
}

TEST_F(OutputTest, PauseStopsThenHoldsTheBlockUntilResumed) {
  fake::Script play(join({ok, channel_count(2), queued(0), ok, free_frames(1000), ok, ok,
                          /* paused */ ok, queued(1000),
                          /* resumed */ free_frames(200), ok, free_frames(200), ok})
                        .c_str());
  OutputRef out;
  open(out, "Stereo");
  HostChunk block(1000, 2, 800, 3);
  out->push_block(block);
  out->update();
  out->update();  // free room 200 of 500: Start
  out->pause(true);
  out->push_block(block);
  EXPECT_EQ(out->update(), 0u);  // Stop, and nothing written while paused
  EXPECT_DOUBLE_EQ(out->latency(), 0.8 + 1.0);
  EXPECT_EQ(out->update(), 0u);  // still paused: nothing at all
  out->pause(false);
  // A start or a stop changes what the worker keeps room for: it is asked again.
  EXPECT_EQ(out->update(), 0u);
  out.reset();
  std::vector<protocol::WorkerCommand> expected{
      OpenDriver, GetChannelCount, GetQueuedFrames, ConfigureStream, GetFreeFrames, WriteSamples, Start,
      Stop,       GetQueuedFrames, GetFreeFrames,   Start,           GetFreeFrames, WriteSamples};
  EXPECT_EQ(commands(play), expected);
}

TEST_F(OutputTest, PauseBeforeTheStreamIsConfiguredSendsOnlyWhatTheBlockNeeds) {
  fake::Script play(join({ok, channel_count(2), queued(0), ok}).c_str());
  OutputRef out;
  open(out, "Stereo");
  out->pause(true);
  HostChunk block(1000, 2, 10, 3);
  out->push_block(block);
  EXPECT_EQ(out->update(), 0u);
  EXPECT_EQ(out->update(), 0u);
  std::vector<protocol::WorkerCommand> expected{OpenDriver, GetChannelCount, GetQueuedFrames, ConfigureStream};
  EXPECT_EQ(commands(play), expected);
}

TEST_F(OutputTest, ForcePlayStartsWithANearlyEmptyBuffer) {
  fake::Script play(join({ok, channel_count(2), queued(0), ok, free_frames(1000), ok, ok}).c_str());
  OutputRef out;
  open(out, "Stereo");
  HostChunk block(1000, 2, 10, 3);
  out->push_block(block);
  out->update();  // 990 free of 500: not yet
  out->force_play();
  out->update();  // what is held back goes out first
  std::vector<protocol::WorkerCommand> expected{
      OpenDriver, GetChannelCount, GetQueuedFrames, ConfigureStream, GetFreeFrames, WriteSamples, Start};
  EXPECT_EQ(commands(play), expected);
}

// Frames held back for the pipe go with the rest of the queue.
TEST_F(OutputTest, FlushWorksFromConstructionAndMakesTheNextBlockConfigureAgain) {
  fake::Script play(join({ok, channel_count(2), /* flush */ ok, queued(0), ok, free_frames(1000),
                          /* flush */ ok, queued(0), ok, free_frames(1000), ok})
                        .c_str());
  OutputRef out;
  open(out, "Stereo");
  out->flush();
  HostChunk block(1000, 2, 10, 3);
  out->push_block(block);
  out->update();
  out->flush_alternate();
  EXPECT_DOUBLE_EQ(out->latency(), 0.0);  // nothing configured: the worker is not asked
  out->push_block(block);
  out->update();
  out->update();
  out.reset();
  std::vector<protocol::WorkerCommand> expected{OpenDriver,      GetChannelCount, Flush,       GetQueuedFrames,
                                                ConfigureStream, GetFreeFrames,   Flush,       GetQueuedFrames,
                                                ConfigureStream, GetFreeFrames,   WriteSamples};
  EXPECT_EQ(commands(play), expected);
}

TEST_F(OutputTest, RepliesOfTheWrongLengthAreUnexpectedFailuresAndTheWorkerGoesOn) {
  fake::Script play(
      join({ok, channel_count(2), answer(u32(0)), queued(0), ok, answer(u64(5)), free_frames(7), ok, free_frames(7)})
          .c_str());
  OutputRef out;
  open(out, "Stereo");
  HostChunk block(1000, 2, 10, 3);
  out->push_block(block);
  try {
    out->update();
    ADD_FAILURE() << "a 4-byte queue length was taken";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unexpected failure");
  }
  try {
    out->update();
    ADD_FAILURE() << "an 8-byte free room was taken";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unexpected failure");
  }
  EXPECT_EQ(out->update(), 0u);  // the same worker answers: 7 frames written, no room left
  out.reset();
  std::vector<protocol::WorkerCommand> expected{OpenDriver,      GetChannelCount, GetQueuedFrames, GetQueuedFrames,
                                                ConfigureStream, GetFreeFrames,   GetFreeFrames,   Start,
                                                GetFreeFrames,   WriteSamples};
  EXPECT_EQ(commands(play), expected);
}

TEST_F(OutputTest, WorkerThatDiesFailsTheNextCallAndANewOutputPlaysAgain) {
  HostChunk block(1000, 2, 10);
  {
    fake::Script play(join({ok, channel_count(2), queued(0), ok, "exit=1"}).c_str());
    OutputRef out;
    open(out, "Stereo");
    out->push_block(block);
    try {
      out->update();
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(),
                   "The process receiving or sending data has terminated (ASIOserv64.exe, the worker "
                   "of the ASIO driver \"Stereo\")");
    }
    // That worker is done; the output says so at once instead of waiting.
    EXPECT_THROW(out->latency(), tunewright_io::exception_aborted);
  }
  fake::Script play(join({ok, channel_count(2), queued(0), ok, free_frames(1000)}).c_str());
  OutputRef out;
  open(out, "Stereo");
  out->push_block(block);
  EXPECT_EQ(out->update(), 990u);
}

// A worker gone right after its first WriteSamples, before the stream has
// started or while it is paused: an update soon fails as an exchange would,
// and nothing more is handed over; while the worker runs, its process is
// looked at no more than once every PipeStream::kLookMs.
TEST_F(OutputTest, AWorkerGoneBeforeTheStartFailsTheNextUpdateInAnyState) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "not started");
    fake::Script play(join({ok, channel_count(2), queued(0), ok, free_frames(1000), "exit=1"}).c_str());
    OutputRef out;
    open(out, "Stereo");  // 500 frames: batches of 125
    HostChunk block(1000, 2, 200, 3);
    out->push_block(block);
    EXPECT_EQ(out->update(), 800u);  // the batch went out, and the worker ended on it
    if (paused) out->pause(true);
    std::string failure;
    int updates = 0;
    // Waits for the event; the bound only ends a run whose worker is never noticed.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         failure.empty() && std::chrono::steady_clock::now() < until; ++updates) {
      try {
        out->update();
        Sleep(5);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    EXPECT_EQ(failure,
              "The process receiving or sending data has terminated (ASIOserv64.exe, the worker of the ASIO driver "
              "\"Stereo\")")
        << "after " << updates << " updates";
    EXPECT_THROW(out->latency(), tunewright_io::exception_aborted);
  }
}

TEST_F(OutputTest, MaskWiderThanTheFrameIsRefusedBeforeAnythingIsConfigured) {
  fake::Script play(join({ok, channel_count(6), queued(0), queued(0)}).c_str());
  OutputRef out;
  open(out, "Surround");
  HostChunk block(1000, 2, 10, 0x3F);  // six speakers named, two samples a frame
  out->push_block(block);
  for (int i = 0; i < 2; ++i) {
    try {
      out->update();
      ADD_FAILURE() << "the layout was taken";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Unsupported channel layout");
    }
  }
  std::vector<protocol::WorkerCommand> expected{OpenDriver, GetChannelCount, GetQueuedFrames, GetQueuedFrames};
  EXPECT_EQ(commands(play), expected);
}

TEST_F(OutputTest, RoutedStreamsReachTheWorkerRearranged) {
  struct Row {
    const char* what;
    uint32_t driver_channels, channels, mask;
    std::string channel_list;
    std::vector<size_t> taken;  // host samples of each outgoing sample
    bool warns;
  } rows[] = {
      {"mono on stereo", 2, 1, 4, u32(0) + u32(1), {0, 0}, false},
      {"5.1 on stereo", 2, 6, 0x3F, u32(0) + u32(1), {0, 1}, true},
      {"5.1 on eight channels",
       8,
       6,
       0x3F,
       u32(0) + u32(1) + u32(4) + u32(5) + u32(2) + u32(3),
       {0, 1, 2, 3, 4, 5},
       false},
      // Outputs 7 and 8 play the side pair of 7.1; a 5.1 file that names its
      // rear pair Side stays on outputs 3 and 4.
      {"7.1 on eight channels",
       8,
       8,
       0x63F,
       u32(0) + u32(1) + u32(4) + u32(5) + u32(2) + u32(3) + u32(6) + u32(7),
       {0, 1, 2, 3, 4, 5, 6, 7},
       false},
      {"5.1 with side speakers on eight channels",
       8,
       6,
       0x60F,
       u32(0) + u32(1) + u32(4) + u32(5) + u32(2) + u32(3),
       {0, 1, 2, 3, 4, 5},
       false},
      {"stereo on three channels", 3, 2, 3, u32(0) + u32(1), {0, 1}, false},
      {"mono on a mono driver", 1, 1, 4, u32(0), {0}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    size_t lines = console().size();
    fake::Script play(join({ok, channel_count(r.driver_channels), queued(0), ok, free_frames(1000)}).c_str());
    OutputRef out;
    open(out, "Stereo");
    HostChunk block(1000, r.channels, 4, r.mask);
    out->push_block(block);
    out->update();
    out->update();  // nothing more: what is held back goes out
    out.reset();
    std::vector<Request> log = requests(play.log());
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3].payload, u32(1000) + u32(500) + r.channel_list);
    std::vector<double> sent;
    for (size_t f = 0; f < 4; ++f)
      for (size_t s : r.taken) sent.push_back(block.samples()[f * r.channels + s]);
    EXPECT_EQ(log[5].payload, doubles(sent));
    std::vector<std::string> now = console();
    size_t warnings = 0;
    for (size_t i = lines; i < now.size(); ++i)
      if (now[i] == "Warning: not all played channels could be mapped to ASIO channels.") ++warnings;
    EXPECT_EQ(warnings, r.warns ? 1u : 0u);
  }
}

TEST_F(OutputTest, VolumeGoesOutAsALinearGain) {
  fake::Script play(join({ok, channel_count(2), ok, ok, ok, ok, "fail=gain refused"}).c_str());
  OutputRef out;
  open(out, "Stereo");
  for (double db : {0.0, -6.0, -100.0, -150.0}) out->set_volume(db);
  try {
    out->set_volume(-1);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "gain refused");
  }
  std::vector<Request> log = requests(play.log());
  ASSERT_EQ(log.size(), 7u);
  auto gain = [&](size_t i) {
    EXPECT_EQ(log[i].command, SetVolume);
    float f = -1;
    EXPECT_EQ(log[i].payload.size(), 4u);
    std::memcpy(&f, log[i].payload.data(), 4);
    return f;
  };
  EXPECT_EQ(gain(2), 1.0f);
  EXPECT_NEAR(gain(3), 0.5011872f, 1e-7);
  EXPECT_EQ(gain(4), 0.0f);
  EXPECT_EQ(gain(5), 0.0f);
}

// One record of the host's configuration stream: GUID, length, bytes.
std::string record(const Guid& g, const std::string& bytes) {
  return lowpath_test::guid_bytes(g) + u32(static_cast<uint32_t>(bytes.size())) + bytes;
}
std::string text(const std::string& t) {
  return u32(static_cast<uint32_t>(t.size())) + t;
}

const Guid kQuadId{0x0adbeef0, 7, 8, {9, 10, 11, 12, 13, 14, 15, 16}};

// The user's mapping "Quad" (Left, Right, Left, Right on the stereo driver)
// and the realtime option on.
class ConfiguredOutputTest : public OutputTest {
 protected:
  std::string configuration() override {
    const Guid mappings{0x8483e961, 0x6bd7, 0x4c18, {0xbd, 0x86, 0xf9, 0xb1, 0x97, 0xbd, 0x30, 0x65}};
    const Guid realtime{0x0fb674df, 0x509f, 0x452b, {0xa2, 0xe8, 0x1c, 0x76, 0x86, 0x28, 0x22, 0x57}};
    std::string quad = lowpath_test::guid_bytes(kStereo) + text("Stereo") + text("Quad") +
                       lowpath_test::guid_bytes(kQuadId) + u32(4) + u32(0) + u32(1) + u32(0) + u32(1);
    return record(mappings, u32(1) + quad) + record(realtime, std::string(1, '\1'));
  }
};

// The priority class of this process's one running worker.
DWORD worker_priority() {
  DWORD found = 0;
  corekit::win::unique_file_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL more = Process32FirstW(snapshot.get(), &e); more; more = Process32NextW(snapshot.get(), &e)) {
    if (e.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(e.szExeFile, L"ASIOserv64.exe") != 0) continue;
    corekit::win::unique_handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, e.th32ProcessID));
    if (p && WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT) found = GetPriorityClass(p.get());
  }
  return found;
}

TEST_F(ConfiguredOutputTest, MappingIsListedFirstAndPlaysItsOwnMapWithoutAskingTheChannelCount) {
  ASSERT_EQ(devices_.size(), 4u);
  EXPECT_EQ(devices_[0].name, "Quad");
  EXPECT_EQ(devices_[0].id, kQuadId);
  fake::Script play(join({ok, queued(0), ok, free_frames(1000)}).c_str());
  OutputRef out;
  open(out, "Quad");
  HostChunk block(1000, 2, 3, 3);
  out->push_block(block);
  out->update();
  out->update();
  out.reset();
  std::vector<Request> log = requests(play.log());
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].command, OpenDriver);
  EXPECT_EQ(log[0].payload, lowpath_test::guid_bytes(kStereo));
  EXPECT_EQ(log[2].payload, u32(1000) + u32(500) + u32(0) + u32(2) + u32(1) + u32(3));
  const std::vector<double>& h = block.samples();
  EXPECT_EQ(log[4].payload, doubles({h[0], h[0], h[1], h[1], h[2], h[2], h[3], h[3], h[4], h[4], h[5], h[5]}));
}

TEST_F(ConfiguredOutputTest, RealtimeOptionRaisesTheWorkerBeforeTheStreamIsConfigured) {
  fake::Script play(join({ok, channel_count(2), queued(0), "fail=rate refused"}).c_str());
  OutputRef out;
  open(out, "Stereo");
  EXPECT_NE(worker_priority(), DWORD(REALTIME_PRIORITY_CLASS));
  HostChunk block(1000, 2, 3, 3);
  out->push_block(block);
  try {
    out->update();
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "rate refused");
  }
  EXPECT_EQ(worker_priority(), DWORD(REALTIME_PRIORITY_CLASS));
}

// A buffer size of 128 frames stored for the stereo driver.
class BufferChoiceOutputTest : public OutputTest {
 protected:
  std::string configuration() override {
    const Guid choices{0x5d98c566, 0x8c18, 0x41c3, {0xb2, 0xf5, 0x1d, 0x87, 0xf0, 0x4c, 0x79, 0x6c}};
    return record(choices, u32(1) + lowpath_test::guid_bytes(kStereo) + u32(128));
  }
};

// The size goes out in a request of its own right after the driver's; a
// worker that does not know it (or its description) refuses it, and the
// output opens all the same at the preferred size; one whose driver does
// not allow the size gets a console line that says so.
TEST_F(BufferChoiceOutputTest, TheSizeGoesOutAfterOpeningAndAnOlderWorkerIsNoFailure) {
  struct Row {
    const char* what;
    std::string set, described;
    bool line;
  } rows[] = {
      {"an older worker", "fail=Unknown command 18", "fail=Unknown command 19", false},
      {"allowed", ok, answer(u32(64) + u32(1024) + u32(256) + u32(0xFFFFFFFF) + u32(48000) + u32(0)), false},
      {"not allowed", ok, answer(u32(256) + u32(1024) + u32(512) + u32(1) + u32(48000) + u32(0)), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t lines_before = console().size();
    fake::Script play(join({ok, r.set, r.described, channel_count(2)}).c_str());
    OutputRef out;
    open(out, "Stereo");
    std::vector<Request> log = all_requests(play.log());
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].command, OpenDriver);
    EXPECT_EQ(log[2].command, protocol::WorkerCommand::SetBufferSize);
    EXPECT_EQ(log[2].payload, u32(128));
    EXPECT_EQ(log[3].command, protocol::WorkerCommand::DescribeDriver);
    EXPECT_EQ(log[3].payload, lowpath_test::guid_bytes(kStereo));
    EXPECT_EQ(log[4].command, GetChannelCount);
    std::vector<std::string> lines = console();
    bool said = false;
    for (size_t i = lines_before; i < lines.size(); ++i)
      said = said || lines[i] ==
                         "The ASIO driver \"Stereo\" does not allow a buffer of 128 frames (it allows 256 to "
                         "1024 frames): it plays with its preferred 512 frames";
    EXPECT_EQ(said, r.line);
  }
}

}  // namespace
