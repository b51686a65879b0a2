// The real workers playing into virtual driver profiles, each test against
// the 64-bit worker with a 64-bit driver and the 32-bit worker with a 32-bit
// one: every sample type out of the capture sample for sample, channel
// selection, the queue, refusals, driver resets mid-stream, the shared stream,
// a crashing driver and the end of input mid-play.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drivers/virtual/capture_file.h"
#include "drivers/virtual/registry.h"
#include "protocol/shared_stream.h"
#include "worker_client.h"
#include "worker_client/shared_stream.h"
#include "worker_client/worker_commands.h"

namespace {

using client::call;
using client::u32;
namespace fs = std::filesystem;

std::string new_clsid(GUID& guid) {
  CoCreateGuid(&guid);
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return std::string(text, text + wcslen(text));
}

// A registered profile with a capture folder of its own, in the registry view
// of the worker's drivers; both go at the end.
class Profile {
 public:
  Profile(const client::Worker& worker, vasio::ProfileValues values, bool capture = true) : worker_(worker) {
    static int counter = 0;
    name_ = "Lowpath Worker Test " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    if (capture) {
      wchar_t temp[MAX_PATH];
      GetTempPathW(MAX_PATH, temp);
      folder_ =
          fs::path(temp) / ("lowpath-worker-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter));
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      values.push_back({"CaptureFolder", folder_.string()});
    }
    values.push_back({"Description", name_});
    scoped_.emplace(name_, new_clsid(guid_), values, worker.x86 ? vasio::View::x86 : vasio::View::x64);
  }
  ~Profile() {
    scoped_.reset();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  const client::Worker& worker() const { return worker_; }
  const GUID& guid() const { return guid_; }
  // Taken out of the registry while a worker may still use it.
  void unregister() { scoped_.reset(); }
  const std::string& name() const { return name_; }
  std::string guid_bytes() const { return client::guid_bytes(guid_); }

  // What the driver's control panel calls wrote.
  std::string control_panel_log() const {
    std::ifstream in(folder_ / "controlpanel.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every capture so far, in the order the driver made them.
  std::vector<vasio::Capture> captures() const {
    std::vector<vasio::Capture> all;
    for (int n = 1;; ++n) {
      char file[32];
      snprintf(file, sizeof(file), "capture-%04d.wav", n);
      if (!fs::exists(folder_ / file)) return all;
      all.push_back(vasio::read_capture(folder_ / file));
    }
  }

 private:
  const client::Worker& worker_;
  std::string name_;
  GUID guid_{};
  fs::path folder_;
  std::optional<vasio::ScopedProfile> scoped_;
};

void open(lowpath::worker_client::WorkerProcess& worker, const Profile& p) {
  client::Reply r = call(worker, protocol::WorkerCommand::OpenDriver, p.guid_bytes());
  ASSERT_TRUE(r.ok()) << r.payload;
}

void configure(lowpath::worker_client::WorkerProcess& worker, uint32_t rate, uint32_t frames,
               const std::vector<uint32_t>& channels) {
  client::Reply r =
      call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(rate, frames, channels));
  ASSERT_TRUE(r.ok()) << r.payload;
}

void write(lowpath::worker_client::WorkerProcess& worker, const std::vector<double>& samples) {
  worker.send(protocol::WorkerCommand::WriteSamples, samples.data(), samples.size() * sizeof(double),
              lowpath::worker_client::never_abort_signal());
}

void start(lowpath::worker_client::WorkerProcess& worker) {
  client::Reply r = call(worker, protocol::WorkerCommand::Start);
  ASSERT_TRUE(r.ok()) << r.payload;
}

// Until the driver has taken every queued frame (bounded, so a stall fails).
void drain(lowpath::worker_client::WorkerProcess& worker) {
  for (int i = 0; i < 1000 && client::queued_frames(worker) != 0; ++i) Sleep(10);
  ASSERT_EQ(client::queued_frames(worker), 0u);
  Sleep(50);  // the last buffer reaches the capture after the switch returns
}

// Plays interleaved frames from the start of a stream and ends the worker, so
// the driver is released and its captures are complete.
void play(const Profile& p, const std::vector<uint32_t>& channels, const std::vector<double>& frames,
          float gain = 1.0f) {
  lowpath::worker_client::WorkerProcess worker(client::settings(p.worker()));
  open(worker, p);
  if (gain != 1.0f) {
    ASSERT_TRUE(call(worker, protocol::WorkerCommand::SetVolume, client::f32(gain)).ok());
  }
  configure(worker, 48000, static_cast<uint32_t>(frames.size() / channels.size()), channels);
  write(worker, frames);
  start(worker);
  drain(worker);
  EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
}

// One channel's values from all captures, back to back.
std::vector<double> captured(const Profile& p, size_t channel) {
  std::vector<double> all;
  for (const vasio::Capture& c : p.captures()) {
    std::vector<double> part = vasio::channel_doubles(c, channel);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

class WorkerPlayback : public testing::TestWithParam<client::Worker> {
 protected:
  Profile profile(const vasio::ProfileValues& values, bool capture = true) const {
    return Profile(GetParam(), values, capture);
  }
  lowpath::worker_client::WorkerSettings settings() const { return client::settings(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Workers, WorkerPlayback, testing::ValuesIn(client::workers), client::worker_test_name);

struct TypeRow {
  long code;
  int source_bits;  // 0: float values
};

const TypeRow all_types[] = {{16, 16}, {17, 24}, {18, 32}, {19, 0}, {20, 0}, {24, 16}, {25, 18}, {26, 20}, {27, 24},
                             {0, 16},  {1, 24},  {2, 32},  {3, 0},  {4, 0},  {8, 16},  {9, 18},  {10, 20}, {11, 24}};

TEST_P(WorkerPlayback, EverySampleTypeComesOutSampleForSample) {
  std::mt19937 random(11);
  for (const TypeRow& t : all_types) {
    SCOPED_TRACE("sample type " + std::to_string(t.code));
    Profile p = profile(
        {{"Channels", "2"}, {"SampleTypes", std::to_string(t.code)}, {"BufferSize", "256"}, {"ClockSpeed", "8"}});
    const size_t frames = 3000;
    std::vector<double> signal(frames * 2);
    for (double& s : signal) {
      if (t.source_bits) {
        double top = std::ldexp(1.0, t.source_bits - 1);
        s = std::floor(std::uniform_real_distribution<double>(-top, top)(random)) / top;
      } else {
        s = static_cast<float>(std::uniform_real_distribution<double>(-1.0, 1.0)(random));
      }
    }
    play(p, {0, 1}, signal);
    for (size_t ch = 0; ch < 2; ++ch) {
      std::vector<double> out = captured(p, ch);
      ASSERT_GE(out.size(), frames);
      size_t mismatches = 0;
      for (size_t i = 0; i < frames; ++i) mismatches += out[i] != signal[2 * i + ch];
      for (size_t i = frames; i < out.size(); ++i) mismatches += out[i] != 0.0;  // silence after the end
      EXPECT_EQ(mismatches, 0u) << "channel " << ch;
    }
  }
}

TEST_P(WorkerPlayback, UnlistedChannelsStaySilentAndGainApplies) {
  Profile p = profile({{"Channels", "4"}, {"SampleTypes", "18"}, {"BufferSize", "128"}, {"ClockSpeed", "8"}});
  std::vector<double> frames;
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(0.5);    // to channel 3
    frames.push_back(-0.25);  // to channel 1
  }
  play(p, {3, 1}, frames, 0.5f);
  std::vector<double> c0 = captured(p, 0), c1 = captured(p, 1), c2 = captured(p, 2), c3 = captured(p, 3);
  ASSERT_GE(c3.size(), 1000u);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(c3[i], 0.25) << i;
    ASSERT_EQ(c1[i], -0.125) << i;
    ASSERT_EQ(c0[i], 0.0) << i;
    ASSERT_EQ(c2[i], 0.0) << i;
  }
}

TEST_P(WorkerPlayback, QueueFollowsWritesAndFlush) {
  Profile p = profile({{"Channels", "2"}, {"BufferSize", "64"}}, false);
  lowpath::worker_client::WorkerProcess worker(settings());
  open(worker, p);
  EXPECT_EQ(call(worker, protocol::WorkerCommand::GetChannelCount).payload, u32(2));
  configure(worker, 48000, 1000, {0, 1});
  EXPECT_EQ(client::queued_frames(worker), 0u);
  // The frames asked for, and room for what the driver holds (latency 0, a buffer).
  const uint32_t room = 1000 + 64;
  EXPECT_EQ(client::free_frames(worker), room);
  write(worker, std::vector<double>(600 * 2, 0.1));
  EXPECT_EQ(client::queued_frames(worker), 600u);
  EXPECT_EQ(client::free_frames(worker), room - 600);
  start(worker);
  // Real time: 64-frame buffers are taken from the queue, as soon as the
  // driver's thread runs (waited for, on a busy machine).
  for (int i = 0; i < 3000 && client::queued_frames(worker) >= 600; ++i) Sleep(10);
  EXPECT_LT(client::queued_frames(worker), 600u);
  EXPECT_TRUE(call(worker, protocol::WorkerCommand::Flush).ok());
  EXPECT_EQ(client::queued_frames(worker), 0u);
  EXPECT_EQ(client::free_frames(worker), room);
  // A new stream while the old one was playing, with no Stop before it.
  start(worker);
  configure(worker, 48000, 500, {1});
  EXPECT_EQ(client::free_frames(worker), 500u + 64);
  EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
}

TEST_P(WorkerPlayback, RefusalsNameWhatWasRefused) {
  Profile refuses = profile({{"Channels", "2"}, {"RefuseRates", "44100"}}, false);
  Profile dsd = profile({{"Channels", "2"}, {"SampleTypes", "18,32"}}, false);
  Profile broken = profile({{"FailInit", "The hardware is unplugged"}}, false);
  lowpath::worker_client::WorkerProcess worker(settings());
  client::Reply r = call(worker, protocol::WorkerCommand::OpenDriver, broken.guid_bytes());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.payload, "The ASIO driver \"" + broken.name() + "\" failed to start: The hardware is unplugged");
  // What a driver throws inside stays inside: an ASIO error with its text, and the worker goes on.
  Profile throwing = profile({{"ThrowIn", "getChannels"}}, false);
  r = call(worker, protocol::WorkerCommand::OpenDriver, throwing.guid_bytes());
  EXPECT_EQ(r.payload, "ASIO getChannels failed (-999 ASE_HWMalfunction) in the driver \"" + throwing.name() +
                           "\": a C++ exception in getChannels, as the profile asks");

  open(worker, refuses);
  configure(worker, 48000, 100, {0});
  r = call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(44100, 100, {0, 1}));
  EXPECT_EQ(r.payload, "The ASIO driver \"" + refuses.name() +
                           "\" cannot play at 44100 Hz; it plays at 48, 88.2, 96, 176.4 and 192 kHz");
  // The earlier stream is still there, its ring two of the driver's 512-frame
  // buffers and room for what the driver holds (its latency, 0, and a buffer).
  EXPECT_EQ(client::free_frames(worker), 1024u + 512);
  const std::string second = "Output channel 2 of the ASIO driver \"" + refuses.name() + "\"";
  struct Row {
    std::string payload;
    std::string error;
  } rows[] = {
      {client::configure_payload(48000, 100, {2}), "Output channel 3 of the ASIO driver \"" + refuses.name() +
                                                       "\" does not exist: the driver has 2 output channels"},
      {client::configure_payload(48000, 100, {1, 1}), second + " is listed twice"},
      {client::configure_payload(0, 100, {0}), "ConfigureStream: a sample rate of 0 Hz"},
      {client::configure_payload(400000000, 100, {0}),
       "ConfigureStream: a sample rate of 400000000 Hz, outside the 1 to 50000000 Hz a stream takes"},
      {client::configure_payload(48000, 0, {0}), "ConfigureStream: a buffer of 0 frames"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(call(worker, protocol::WorkerCommand::ConfigureStream, row.payload).payload, row.error);
  EXPECT_EQ(call(worker, protocol::WorkerCommand::SetupTestSignal, u32(7)).payload,
            "Output channel 8 of the ASIO driver \"" + refuses.name() +
                "\" does not exist: the driver has 2 output channels");
  // Samples that are not whole frames of the stream are refused whole.
  EXPECT_EQ(call(worker, protocol::WorkerCommand::WriteSamples, std::string(20, '\0')).payload,
            "WriteSamples: a payload of 20 bytes, expected a multiple of 8 (whole frames)");
  EXPECT_EQ(client::queued_frames(worker), 0u);

  // Accepted by canSampleRate, set by no route: the text the guide gives.
  Profile fixed = profile({{"Channels", "2"}, {"RateNeedsBuffers", "2"}}, false);
  open(worker, fixed);
  EXPECT_EQ(call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(48000, 100, {0})).payload,
            "The ASIO driver \"" + fixed.name() + "\" cannot play at 48000 Hz; it stays at 44.1 kHz");
  // Rates of their own only, or the highest ones too.
  struct RateRow {
    const char* rates;
    const char* says;
  } rate_rows[] = {{"22050,32000", "none of the common rates (44.1 to 384 kHz)"},
                   {"32000,352800,384000", "at 352.8 and 384 kHz"},
                   {"48000", "at 48 kHz"}};
  for (const RateRow& row : rate_rows) {
    Profile own = profile({{"Channels", "2"}, {"SampleRates", row.rates}}, false);
    open(worker, own);
    EXPECT_EQ(
        call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(44100, 100, {0})).payload,
        "The ASIO driver \"" + own.name() + "\" cannot play at 44100 Hz; it plays " + row.says)
        << row.rates;
  }

  open(worker, dsd);
  EXPECT_EQ(
      call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(48000, 100, {0, 1})).payload,
      "Output channel 2 of the ASIO driver \"" + dsd.name() + "\" takes DSD samples, which cannot be played from PCM");
  configure(worker, 48000, 100, {0});
}

// The buffers are made at the size chosen for the driver where its
// getBufferSize allows it (here powers of two from 64 to 1024), else at its
// preferred size with a line that says why; DescribeDriver tells the bounds.
TEST_P(WorkerPlayback, BuffersAreMadeAtTheChosenSizeTheDriverAllows) {
  Profile p = profile({{"Channels", "2"},
                       {"BufferSize", "256"},
                       {"BufferMin", "64"},
                       {"BufferMax", "1024"},
                       {"BufferGranularity", "0xFFFFFFFF"},
                       {"RefuseBufferSizes", "512"},
                       {"OutputLatency", "300"}});
  struct Row {
    uint32_t chosen;
    uint32_t made;
  } rows[] = {{128, 128}, {64, 64}, {1024, 1024}, {0, 256}, {96, 256}, {2048, 256}, {32, 256}, {512, 256}};
  std::string lines;
  {
    client::ErrorCapture errors;
    lowpath::worker_client::WorkerProcess worker(settings());
    client::Reply described = call(worker, protocol::WorkerCommand::DescribeDriver, p.guid_bytes());
    ASSERT_TRUE(described.ok()) << described.payload;
    protocol::DriverState state = protocol::decode_reply<protocol::WorkerCommand::DescribeDriver>(
        reinterpret_cast<const uint8_t*>(described.payload.data()), described.payload.size());
    EXPECT_EQ(state.min, 64);
    EXPECT_EQ(state.max, 1024);
    EXPECT_EQ(state.preferred, 256);
    EXPECT_EQ(state.granularity, -1);
    EXPECT_EQ(state.output_latency, 300);
    EXPECT_GT(state.rate, 0u);
    open(worker, p);
    for (const Row& row : rows) {
      client::Reply set = call(worker, protocol::WorkerCommand::SetBufferSize, client::u32(row.chosen));
      ASSERT_TRUE(set.ok()) << set.payload;
      configure(worker, 48000, 100, {0, 1});
    }
    EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
    lines = errors.text();
  }
  std::vector<vasio::Capture> made = p.captures();
  ASSERT_EQ(made.size(), std::size(rows));
  for (size_t k = 0; k < made.size(); ++k) EXPECT_EQ(made[k].buffer_frames, rows[k].made) << rows[k].chosen;
  for (uint32_t refused : {96, 2048, 32})
    EXPECT_NE(lines.find("the ASIO driver \"" + p.name() + "\" does not allow a buffer of " + std::to_string(refused) +
                         " frames (it allows 64 to 1024 frames, powers of two): playing with its preferred 256 frames"),
              std::string::npos)
        << lines;
  EXPECT_NE(
      lines.find("the ASIO driver \"" + p.name() + "\" refused a buffer of 512 frames (ASIO createBuffers failed"),
      std::string::npos)
      << lines;
  EXPECT_NE(lines.find("): playing with its preferred 256 frames"), std::string::npos) << lines;
}

TEST_P(WorkerPlayback, DriverResetsResumeWithNoFrameLostOrRepeated) {
  struct Row {
    const char* what;
    vasio::ProfileValues values;
  } rows[] = {
      {"reset request", {{"ResetAfterBuffers", "6"}}},
      {"buffer size change", {{"BufferSizeChangeAfter", "6"}, {"NewBufferSize", "96"}}},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.values.insert(row.values.end(), {{"Channels", "1"}, {"BufferSize", "128"}, {"ClockSpeed", "8"}});
    Profile p = profile(row.values);
    const int frames = 6000;
    std::vector<double> ramp;
    for (int i = 1; i <= frames; ++i) ramp.push_back(std::ldexp(i, -31));  // distinct and never silent
    play(p, {0}, ramp);
    ASSERT_GE(p.captures().size(), 2u) << "the driver was not rebuilt";
    std::vector<double> out = captured(p, 0);
    std::vector<double> played;
    for (double v : out)
      if (v != 0.0) played.push_back(v);  // the gap of the rebuild is silence
    EXPECT_EQ(played, ramp);
  }
}

// Released while paused so that another program may use the interface: the
// queue stays, Start opens the driver again and the music goes on at the next
// frame; a driver that cannot be opened again fails the Start with its name.
TEST_P(WorkerPlayback, ADriverReleasedWhilePausedOpensAgainAtTheNextFrame) {
  Profile p = profile({{"Channels", "1"}, {"BufferSize", "128"}, {"ClockSpeed", "8"}});
  std::vector<double> ramp;
  for (int i = 1; i <= 8000; ++i) ramp.push_back(std::ldexp(i, -31));
  {
    lowpath::worker_client::WorkerProcess worker(settings());
    open(worker, p);
    configure(worker, 48000, 8000, {0});
    write(worker, ramp);
    start(worker);
    Sleep(20);
    ASSERT_TRUE(call(worker, protocol::WorkerCommand::Stop).ok());
    Sleep(100);  // played out
    const uint64_t queued = client::queued_frames(worker);
    client::Reply r = call(worker, protocol::WorkerCommand::ReleaseDriver);
    ASSERT_TRUE(r.ok()) << r.payload;
    EXPECT_EQ(client::queued_frames(worker), queued) << "the queue stays";
    EXPECT_EQ(p.captures().size(), 1u);
    start(worker);
    drain(worker);
    EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
  }
  ASSERT_EQ(p.captures().size(), 2u) << "the driver was opened again";
  std::vector<double> played;
  for (double v : captured(p, 0))
    if (v != 0.0) played.push_back(v);
  EXPECT_EQ(played, ramp);

  lowpath::worker_client::WorkerProcess worker(settings());
  open(worker, p);
  configure(worker, 48000, 100, {0});
  ASSERT_TRUE(call(worker, protocol::WorkerCommand::ReleaseDriver).ok());
  p.unregister();
  client::Reply r = call(worker, protocol::WorkerCommand::Start);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.payload.rfind("The ASIO driver \"" + p.name() + "\" could not be opened again after the pause: ", 0), 0u)
      << r.payload;
  // The worker goes on.
  EXPECT_TRUE(call(worker, protocol::WorkerCommand::Ping).ok());
}

// A driver for one client at a time says so when another program has it.
TEST_P(WorkerPlayback, AStartOrBuffersRefusedByTheHardwareSayAnotherProgramMayHaveIt) {
  for (const char* fault : {"start", "createBuffers"}) {
    SCOPED_TRACE(fault);
    Profile p = profile({{"Channels", "1"}, {"ThrowIn", fault}}, false);
    lowpath::worker_client::WorkerProcess worker(settings());
    open(worker, p);
    client::Reply r =
        call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(48000, 100, {0}));
    if (r.ok()) r = call(worker, protocol::WorkerCommand::Start);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.payload.find("(-999 ASE_HWMalfunction)"), std::string::npos) << r.payload;
    EXPECT_NE(r.payload.find("(another program may be using the driver)"), std::string::npos) << r.payload;
  }
}

// A driver that reports a rate no stream has: the test signal is refused with
// the rate, at once and with no memory to speak of, and the worker goes on.
// (It once took 9 s and 1.5 GB at 400 MHz, and all the memory at 4 GHz.)
TEST_P(WorkerPlayback, AnAbsurdDriverRateIsRefusedWithItsValue) {
  lowpath::worker_client::WorkerProcess worker(settings());
  for (const char* rate : {"400000000", "4000000000"}) {
    SCOPED_TRACE(rate);
    Profile p = profile({{"Channels", "2"}, {"SampleRates", rate}}, false);
    open(worker, p);
    client::Reply r = call(worker, protocol::WorkerCommand::SetupTestSignal, u32(0));
    ASSERT_EQ(r.payload, "The ASIO driver \"" + p.name() + "\" reports a sample rate of " + rate +
                             " Hz, more than the 50000000 Hz a stream can take");
    ASSERT_TRUE(call(worker, protocol::WorkerCommand::Ping).ok());
  }
}

TEST_P(WorkerPlayback, TestSignalIsHeardOnItsChannel) {
  Profile p = profile({{"Channels", "2"}, {"SampleTypes", "19"}, {"ClockSpeed", "8"}});
  {
    lowpath::worker_client::WorkerProcess worker(settings());
    open(worker, p);
    ASSERT_TRUE(call(worker, protocol::WorkerCommand::SetupTestSignal, u32(1)).ok());
    ASSERT_TRUE(call(worker, protocol::WorkerCommand::SetVolume, client::f32(0.17782794f)).ok());
    start(worker);
    drain(worker);
  }
  std::vector<double> left = captured(p, 0), right = captured(p, 1);
  double peak_left = 0, peak_right = 0;
  size_t audible = 0;
  for (double v : left) peak_left = std::max(peak_left, std::fabs(v));
  for (double v : right) {
    peak_right = std::max(peak_right, std::fabs(v));
    audible += std::fabs(v) > 0.05;
  }
  EXPECT_EQ(peak_left, 0.0);
  EXPECT_NEAR(peak_right, 0.17782794, 0.002);
  EXPECT_GT(audible, 48000u / 10);  // a good part of a second
}

// The component's fast path against the real worker: frames go through the
// shared section, the counters are read from it, and the capture is the input.
TEST_P(WorkerPlayback, TheSharedStreamPlaysWhatTheComponentWroteIntoIt) {
  if (GetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", nullptr, 0) != 0) GTEST_SKIP() << "the shared stream is off";
  Profile p = profile({{"Channels", "2"}, {"SampleTypes", "18"}, {"BufferSize", "256"}, {"ClockSpeed", "8"}});
  lowpath::worker_client::WorkerProcess worker(settings());
  lowpath::worker_client::NeverAbortSignal abort;
  open(worker, p);
  ASSERT_TRUE(call(worker, protocol::WorkerCommand::OfferSharedStream).ok());
  protocol::StreamConfig config{48000, 1000, {1, 0}};
  uint32_t capacity = configure_stream(worker, config, abort);
  EXPECT_EQ(capacity, 1000u + 256);
  std::unique_ptr<lowpath::worker_client::SharedStream> shared =
      lowpath::worker_client::SharedStream::attach(worker, 2, capacity, abort);
  ASSERT_TRUE(shared);
  std::vector<double> ramp;
  for (int i = 1; i <= 5000; ++i) ramp.insert(ramp.end(), {std::ldexp(i, -31), -std::ldexp(i, -31)});
  size_t sent = 0;
  bool started = false;
  for (int spins = 0; sent < 5000 && spins < 20000; ++spins) {
    ASSERT_TRUE(shared->usable(worker));
    size_t room = std::min(shared->free_frames(), 5000 - sent);
    // The section's counters and the worker's answer agree.
    if (spins == 0) {
      EXPECT_EQ(room, static_cast<size_t>(client::free_frames(worker)));
    }
    shared->write(ramp.data() + 2 * sent, room);
    sent += room;
    if (!started && shared->free_frames() <= 500) {
      start(worker);
      started = true;
    }
    Sleep(1);
  }
  ASSERT_EQ(sent, 5000u);
  for (int i = 0; i < 1000 && shared->queued_frames() != 0; ++i) Sleep(10);
  EXPECT_EQ(shared->queued_frames(), 0u);
  EXPECT_EQ(client::queued_frames(worker), 0u);
  // More than the room is refused, with what fitted kept (and never played:
  // the stream is stopped).
  ASSERT_TRUE(call(worker, protocol::WorkerCommand::Stop).ok());
  EXPECT_THROW(shared->write(ramp.data(), capacity + 1), lowpath::worker_client::WorkerProcess::failure);
  EXPECT_EQ(shared->free_frames(), 0u);
  EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
  // Channel 1 takes the stream's first sample, channel 0 its second.
  std::vector<double> left = captured(p, 0), right = captured(p, 1);
  std::vector<double> heard_left, heard_right;
  for (double v : left)
    if (v != 0) heard_left.push_back(v);
  for (double v : right)
    if (v != 0) heard_right.push_back(v);
  ASSERT_EQ(heard_right.size(), 5000u);
  ASSERT_EQ(heard_left.size(), 5000u);
  for (size_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(heard_right[i], ramp[2 * i]) << i;
    ASSERT_EQ(heard_left[i], ramp[2 * i + 1]) << i;
  }
}

// A one-channel stream of that many frames; the ring's capacity it answers (0 on a failure).
uint32_t configure_for_capacity(lowpath::worker_client::WorkerProcess& worker, uint32_t frames) {
  client::Reply r =
      call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(48000, frames, {0}));
  EXPECT_TRUE(r.ok()) << r.payload;
  uint32_t capacity = 0;
  if (r.ok() && r.payload.size() == 4) std::memcpy(&capacity, r.payload.data(), 4);
  return capacity;
}

// The section's handle as a hostile component would give it: every value the
// worker's own handles may have. Each is refused and none is closed, so the
// worker still reads its input, answers, plays every frame once and ends by
// itself.
TEST_P(WorkerPlayback, AttachGivenTheWorkersOwnHandleValuesLeavesItPlaying) {
  Profile p = profile({{"Channels", "1"}, {"SampleTypes", "18"}, {"BufferSize", "128"}, {"ClockSpeed", "8"}});
  std::vector<double> ramp;
  for (int i = 1; i <= 3000; ++i) ramp.push_back(std::ldexp(i, -31));
  {
    lowpath::worker_client::WorkerProcess worker(settings());
    open(worker, p);
    const uint32_t capacity = configure_for_capacity(worker, 3000);
    const uint64_t bytes = 256 + uint64_t{capacity} * 8;
    for (uint64_t handle = 4; handle <= 256; handle += 4) {
      client::Reply r =
          call(worker, protocol::WorkerCommand::AttachSharedStream, client::u64(handle) + client::u64(bytes));
      EXPECT_FALSE(r.ok()) << "handle value " << handle;
    }
    write(worker, ramp);
    start(worker);
    drain(worker);
    EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
  }
  std::vector<double> heard;
  for (double v : captured(p, 0))
    if (v != 0.0) heard.push_back(v);
  EXPECT_EQ(heard, ramp);
}

// A section whose count of frames written jumps past what it holds, while a
// driver buffer grown past the section drains it: the worker stops the
// stream, marks the section broken and says why to the playback requests,
// instead of reading outside the section.
TEST_P(WorkerPlayback, ImpossibleSectionCountersStopTheStreamWithAClearError) {
  if (GetEnvironmentVariableW(L"LOWPATH_PIPE_STREAM", nullptr, 0) != 0) GTEST_SKIP() << "the shared stream is off";
  Profile p = profile({{"Channels", "1"},
                       {"SampleTypes", "18"},
                       {"BufferSize", "128"},
                       {"ClockSpeed", "8"},
                       {"BufferSizeChangeAfter", "6"},
                       {"NewBufferSize", "4096"}},
                      false);
  client::ErrorCapture errors;
  lowpath::worker_client::WorkerProcess worker(settings());
  open(worker, p);
  const uint32_t capacity = configure_for_capacity(worker, 1000);
  ASSERT_NE(capacity, 0u);
  const uint64_t bytes = 256 + uint64_t{capacity} * 8;
  corekit::win::unique_handle section(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes), nullptr));
  ASSERT_TRUE(section);
  auto h = corekit::win::map_view<protocol::SharedStreamHeader>(section.get(), static_cast<size_t>(bytes));
  ASSERT_TRUE(h);
  h->magic = protocol::kSharedStreamMagic;
  h->version = protocol::kSharedStreamVersion;
  h->channels = 1;
  h->capacity = capacity;
  HANDLE theirs = nullptr;
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), section.get(), worker.process(), &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS));
  client::Reply r = call(worker, protocol::WorkerCommand::AttachSharedStream,
                         client::u64(reinterpret_cast<uintptr_t>(theirs)) + client::u64(bytes));
  ASSERT_TRUE(r.ok()) << r.payload;
  std::vector<double> frames(1000, 0.25);
  ASSERT_EQ(protocol::shared_stream_producer_ring(h.get())->write(frames.data(), frames.size()), 1000u);
  start(worker);
  auto state = [&] { return static_cast<protocol::SharedState>(h->state.load()); };
  for (int i = 0; i < 500 && state() != protocol::SharedState::moved; ++i) Sleep(10);
  ASSERT_EQ(state(), protocol::SharedState::moved);
  h->written.store(h->written.load() + 10 * uint64_t{capacity});
  for (int i = 0; i < 500 && state() != protocol::SharedState::broken; ++i) Sleep(10);
  EXPECT_EQ(state(), protocol::SharedState::broken);
  const std::string why = "The shared stream cannot be played on: its count of frames written, ";
  r = call(worker, protocol::WorkerCommand::GetFreeFrames);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.payload.substr(0, why.size()), why);
  EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
  EXPECT_NE(errors.text().find(why), std::string::npos) << errors.text();
}

// The drivers each worker lists and opens are those of its own registry view,
// and a driver reads its profile from its own view: one name in both views,
// with different values, is two drivers.
TEST(WorkerViews, EachWorkerSeesTheDriversOfItsOwnView) {
  const client::Worker &x64 = client::workers[0], &x86 = client::workers[1];
  Profile only32(x86, {{"Channels", "3"}}, false);
  GUID both_guid;
  const std::string both_name = "Lowpath Worker Test " + std::to_string(GetCurrentProcessId()) + "-both";
  const std::string clsid = new_clsid(both_guid);
  vasio::ScopedProfile both64(both_name, clsid, {{"Channels", "5"}}, vasio::View::x64);
  vasio::ScopedProfile both32(both_name, clsid, {{"Channels", "7"}}, vasio::View::x86);
  struct Row {
    const client::Worker& worker;
    uint32_t listed;
    const char* only32_open;
    uint32_t both_channels;
  } rows[] = {
      {x64, 1, "No ASIO driver is installed with the class ", 5},
      {x86, 2, nullptr, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.worker.name);
    lowpath::worker_client::WorkerProcess worker(client::settings(row.worker));
    client::Reply r = call(worker, protocol::WorkerCommand::ListDrivers, u32(0));
    ASSERT_TRUE(r.ok()) << r.payload;
    EXPECT_EQ(r.payload.substr(0, 4), u32(row.listed));
    r = call(worker, protocol::WorkerCommand::OpenDriver, only32.guid_bytes());
    if (row.only32_open) {
      EXPECT_EQ(r.payload.substr(0, strlen(row.only32_open)), row.only32_open);
    } else {
      ASSERT_TRUE(r.ok()) << r.payload;
      EXPECT_EQ(call(worker, protocol::WorkerCommand::GetChannelCount).payload, u32(3));
    }
    ASSERT_TRUE(call(worker, protocol::WorkerCommand::OpenDriver, client::guid_bytes(both_guid)).ok());
    EXPECT_EQ(call(worker, protocol::WorkerCommand::GetChannelCount).payload, u32(row.both_channels));
  }
}

// Rings a 32-bit worker cannot hold, some whose byte count wraps around in 32
// bits, are refused with their size, and so is a section handle wider than its
// handles; the worker goes on with the old stream.
TEST(WorkerViews, WhatThe32BitWorkerCannotHoldIsRefused) {
  const client::Worker& x86 = client::workers[1];
  Profile p(x86, {{"Channels", "2"}, {"BufferSize", "64"}}, false);
  lowpath::worker_client::WorkerProcess worker(client::settings(x86));
  open(worker, p);
  configure(worker, 48000, 1000, {0, 1});
  struct Row {
    uint32_t frames;
    std::string error;
  } rows[] = {
      {0x80000001u, "A buffer of 2147483649 frames of 2 channels is more than this worker can address"},
      {0xFFFFFFFFu, "A buffer of 4294967295 frames of 2 channels is more than this worker can address"},
      // Within the limit, but more than the address space has room for.
      {268000000u, "Not enough memory for a buffer of 268000000 frames of 1 channels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frames);
    std::vector<uint32_t> channels = row.frames == 268000000u ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 1};
    client::Reply r =
        call(worker, protocol::WorkerCommand::ConfigureStream, client::configure_payload(48000, row.frames, channels));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.payload, row.error);
    EXPECT_EQ(client::free_frames(worker), 1000u + 64);
  }
  const uint64_t wide_handle = 0x100000004ull, bytes = 1 << 20;
  std::string attach(reinterpret_cast<const char*>(&wide_handle), 8);
  attach.append(reinterpret_cast<const char*>(&bytes), 8);
  EXPECT_EQ(call(worker, protocol::WorkerCommand::AttachSharedStream, attach).payload,
            "AttachSharedStream: the handle value 4294967300 is no handle of this worker");
  write(worker, std::vector<double>(2 * 1000, 0.5));
  EXPECT_EQ(client::queued_frames(worker), 1000u);
  EXPECT_EQ(client::shutdown_exit_code(worker), 0u);
}

TEST_P(WorkerPlayback, ListsDriversWithChannelsOnlyWhenAsked) {
  Profile stereo = profile({{"Channels", "2"}, {"ChannelNames", "Front L|Front R"}, {"SampleTypes", "18,19"}}, false);
  Profile broken = profile({{"FailInit", "no device"}}, false);
  lowpath::worker_client::WorkerProcess worker(settings());
  for (uint32_t flag : {0u, 1u}) {
    client::Reply r = call(worker, protocol::WorkerCommand::ListDrivers, u32(flag));
    ASSERT_TRUE(r.ok()) << r.payload;
    const std::string& b = r.payload;
    size_t at = 0;
    auto take = [&](size_t n) {
      std::string s = b.substr(at, n);
      at += n;
      return s;
    };
    auto take_u32 = [&] {
      uint32_t v = 0;
      std::memcpy(&v, take(4).data(), 4);
      return v;
    };
    ASSERT_EQ(take_u32(), 2u);
    for (int d = 0; d < 2; ++d) {
      std::string guid = take(16);
      uint32_t units = take_u32();
      std::string name16 = take(2 * units);
      std::string name;
      for (size_t i = 0; i < name16.size(); i += 2) name += name16[i];
      uint32_t channels = take_u32();
      if (guid == stereo.guid_bytes()) {
        EXPECT_EQ(name, stereo.name());
        ASSERT_EQ(channels, flag ? 2u : 0u);
        for (uint32_t c = 0; c < channels; ++c) {
          EXPECT_EQ(take_u32(), c ? 19u : 18u);
          std::string cname = take(32);
          EXPECT_EQ(cname.substr(0, cname.find('\0')), c ? "Front R" : "Front L");
        }
      } else {
        EXPECT_EQ(guid, broken.guid_bytes());
        EXPECT_EQ(name, broken.name());
        EXPECT_EQ(channels, 0u);  // it fails to load: listed, without channels
      }
    }
    EXPECT_EQ(at, b.size());
  }
}

TEST_P(WorkerPlayback, ControlPanelOfAnotherDriverLeavesTheOpenOneAlone) {
  Profile a = profile(vasio::ProfileValues{{"Channels", "2"}});
  Profile b = profile(vasio::ProfileValues{{"Channels", "4"}});
  lowpath::worker_client::WorkerProcess worker(settings());
  open(worker, a);
  worker.send(protocol::WorkerCommand::ShowControlPanel, b.guid_bytes().data(), 16,
              lowpath::worker_client::never_abort_signal());
  worker.send(protocol::WorkerCommand::ShowControlPanel, a.guid_bytes().data(), 16,
              lowpath::worker_client::never_abort_signal());
  EXPECT_EQ(call(worker, protocol::WorkerCommand::GetChannelCount).payload, u32(2));
  EXPECT_EQ(a.control_panel_log(), "controlPanel " + a.name() + "\r\n");
  EXPECT_EQ(b.control_panel_log(), "controlPanel " + b.name() + "\r\n");
  open(worker, b);  // the driver loaded for its panel gives way
  EXPECT_EQ(call(worker, protocol::WorkerCommand::GetChannelCount).payload, u32(4));
}

TEST_P(WorkerPlayback, ACrashingDriverEndsOnlyTheWorker) {
  Profile p = profile({{"Channels", "2"}, {"CrashIn", "start"}}, false);
  client::ErrorCapture errors;
  lowpath::worker_client::WorkerProcess worker(settings());
  open(worker, p);
  configure(worker, 48000, 100, {0, 1});
  try {
    call(worker, protocol::WorkerCommand::Start);
    ADD_FAILURE() << "the worker answered";
  } catch (const tunewright_io::exception_io_no_data& e) {
    EXPECT_EQ(e.what(), "The process receiving or sending data has terminated (" + std::string(GetParam().name) +
                            ".exe, ended in the driver's start)");
  }
  EXPECT_FALSE(worker.running());
  // Its last words, the same from either worker but for its name.
  EXPECT_NE(errors.text().find(std::string(GetParam().name) + ": fatal exception 0xC0000005; ending\n"),
            std::string::npos)
      << errors.text();
}

TEST_P(WorkerPlayback, EndsSoonAfterItsInputClosesWhilePlaying) {
  Profile p = profile({{"Channels", "8"}, {"BufferSize", "256"}}, false);
  lowpath::worker_client::WorkerProcess worker(settings());
  open(worker, p);
  configure(worker, 48000, 96000, {0, 1, 2, 3, 4, 5, 6, 7});
  write(worker, std::vector<double>(96000 * 8, 0.25));
  start(worker);
  Sleep(200);
  ASSERT_GT(client::queued_frames(worker), 0u);  // still playing
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(client::shutdown_exit_code(worker), 0u);  // not terminated
  RecordProperty(
      "exit_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count()));
}

TEST_P(WorkerPlayback, ADriverHangingInStopDoesNotKeepTheWorkerAlive) {
  Profile p = profile({{"Channels", "2"}, {"HangIn", "stop"}}, false);
  lowpath::worker_client::WorkerProcess worker(settings());
  open(worker, p);
  configure(worker, 48000, 4800, {0, 1});
  start(worker);
  // It ends itself (code 2) before the component would terminate it.
  EXPECT_EQ(client::shutdown_exit_code(worker), 2u);
}

}  // namespace
