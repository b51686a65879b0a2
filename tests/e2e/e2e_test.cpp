// The whole chain: twhost.exe loads lowpath.dll, which drives ASIOserv64.exe,
// which plays into the virtual driver; the driver's capture is compared with
// what was played, sample for sample.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <utility>

#include "component_loader.h"
#include "config_file.h"
#include "e2e_support.h"
#include "host_core.h"
#include "player.h"
#include "stored_mapping.h"
#include "tunewright/guids.h"
#include "worker_child.h"

namespace {

using e2e::Profile;
using e2e::TempFolder;

// Fast enough for tests, slow enough that a poll of a few ms keeps the buffer full.
const char* kClock = "ClockSpeed=8";

std::vector<std::string> profile_values(const TempFolder& folder, std::vector<std::string> more) {
  more.push_back("CaptureFolder=" + folder.path());
  return more;
}

e2e::Run play(const TempFolder& folder, const std::string& device, std::vector<std::string> more,
              const std::string& file = "in.wav") {
  std::vector<std::string> args = {"--config", folder.file("twhost.cfg"), "play", folder.file(file), "--device", device,
                                   "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return e2e::run("twhost.exe", args);
}

twhost::DecodedWav only_capture(const TempFolder& folder) {
  std::vector<std::string> files = e2e::captures(folder);
  EXPECT_EQ(files.size(), 1u);
  if (files.empty()) throw std::runtime_error("no capture in " + folder.path());
  return twhost::decode_file(files[0]);
}

void expect_match(const twhost::DecodedWav& input, const twhost::DecodedWav& capture, twhost::CaptureExpectation ex) {
  ex.skip_silent_frames = true;
  twhost::CompareResult r = twhost::compare_capture(input, capture, ex);
  EXPECT_TRUE(r.match) << r.message;
}

// A file played through an output of this process, as twhost plays it.
void play_here(HostOutput& output, const std::string& device, const std::string& path) {
  twhost::WavReader reader(twhost::open_file_source(std::fopen(path.c_str(), "rb")));
  std::vector<twhost::PlaySource> sources = {{"in.wav", &reader}};
  twhost::PlayOptions options;
  options.lines = nullptr;
  options.progress = nullptr;
  twhost::play(output, device, sources, options);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = e2e::missing_pieces();
    if (!missing.empty())
      GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  }
};

struct Routing {
  const char* what;
  const char* clsid;
  std::vector<std::string> driver;
  uint32_t channels, bits, mask;
  std::vector<int> expected;  // per driver channel: the input channel, or -1
  bool warns;
};

TEST_F(EndToEnd, RoutesEachLayoutBitExact) {
  const Routing rows[] = {
      {"16-bit stereo on a stereo Int32LSB driver",
       "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
       {"Channels=2"},
       2,
       16,
       0,
       {0, 1},
       false},
      {"24-bit stereo on a stereo Int32LSB driver",
       "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
       {"Channels=2"},
       2,
       24,
       0,
       {0, 1},
       false},
      {"32-bit stereo on a stereo Int32LSB driver",
       "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
       {"Channels=2"},
       2,
       32,
       0,
       {0, 1},
       false},
      {"stereo on a 6-channel driver",
       "{6C1F0D10-0001-4E2E-9A3B-000000000002}",
       {"Channels=6"},
       2,
       24,
       0,
       {0, 1, -1, -1, -1, -1},
       false},
      {"mono on a stereo driver", "{6C1F0D10-0001-4E2E-9A3B-000000000001}", {"Channels=2"}, 1, 24, 0, {0, 0}, false},
      {"5.1 on a stereo driver", "{6C1F0D10-0001-4E2E-9A3B-000000000001}", {"Channels=2"}, 6, 24, 0x3F, {0, 1}, true},
  };
  for (const Routing& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder("routing");
    std::vector<std::string> values = profile_values(folder, row.driver);
    values.push_back(kClock);
    Profile profile("e2e Routing", row.clsid, values);
    twhost::WavFormat f = twhost::wav_format(44100, row.channels, row.bits, row.mask);
    std::vector<double> samples = e2e::signal(22050, row.channels, row.bits);
    e2e::write_wav(folder.file("in.wav"), f, samples);
    e2e::Run r = play(folder, profile.name(), {});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    const std::string warning = "Warning: not all played channels could be mapped to ASIO channels.";
    EXPECT_EQ(r.out.find(warning) != std::string::npos, row.warns) << r.out;
    expect_match({f, 22050, samples}, only_capture(folder), {row.expected});
  }
}

TEST_F(EndToEnd, CustomMappingFromTheStoredConfigurationDuplicatesLeftAndRight) {
  TempFolder folder("mapping");
  const char* clsid = "{6C1F0D10-0001-4E2E-9A3B-000000000004}";
  std::vector<std::string> values = profile_values(folder, {"Channels=4", kClock});
  Profile profile("e2e Quad", clsid, values);
  // The mapping as the component stores it: Left, Right, Left, Right.
  Guid driver{}, device{0x0e2e0e2e, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
  ASSERT_TRUE(twhost::parse_guid(clsid, driver));
  twhost::write_config_file(twhost::wide(folder.file("twhost.cfg")),
                            e2e::mapping_configuration(driver, "e2e Quad", "Both pairs", device, {0, 1, 0, 1}));

  e2e::Run listed = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "devices"});
  ASSERT_EQ(listed.exit_code, 0u) << listed.err;
  size_t mapping = listed.out.find("{0E2E0E2E-1111-2222-0303-030303030303}  Both pairs");
  size_t plain = listed.out.find("  e2e Quad");
  EXPECT_NE(mapping, std::string::npos) << listed.out;
  EXPECT_LT(mapping, plain) << "mappings come before the drivers:\n" << listed.out;

  twhost::WavFormat f = twhost::wav_format(44100, 2, 24);
  std::vector<double> samples = e2e::signal(22050, 2, 24);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  e2e::Run r = play(folder, "Both pairs", {});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  expect_match({f, 22050, samples}, only_capture(folder), {{0, 1, 0, 1}});
  // The stored mapping survives the run that played it.
  e2e::Run again = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "devices"});
  EXPECT_NE(again.out.find("Both pairs"), std::string::npos) << again.out;
}

TEST_F(EndToEnd, RateChangeMidPlayDrainsTheOldFormatAndReconfiguresOnce) {
  TempFolder folder("rate");
  Profile profile("e2e Rates", "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
                  profile_values(folder, {"Channels=2", kClock}));
  twhost::WavFormat a = twhost::wav_format(44100, 2, 24), b = twhost::wav_format(48000, 2, 24);
  std::vector<double> first = e2e::signal(30000, 2, 24, 1), second = e2e::signal(30000, 2, 24, 2);
  e2e::write_wav(folder.file("in.wav"), a, first);
  e2e::write_wav(folder.file("then.wav"), b, second);
  e2e::Run r = play(folder, profile.name(), {"--then", folder.file("then.wav")});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  std::vector<std::string> files = e2e::captures(folder);
  ASSERT_EQ(files.size(), 2u) << "one stream per format";
  twhost::DecodedWav old_rate = twhost::decode_file(files[0]), new_rate = twhost::decode_file(files[1]);
  EXPECT_EQ(old_rate.format.sample_rate, 44100u);
  EXPECT_EQ(new_rate.format.sample_rate, 48000u);
  expect_match({a, 30000, first}, old_rate, {});  // all of it: drained before the change
  expect_match({b, 30000, second}, new_rate, {});
}

TEST_F(EndToEnd, PauseAndResumeLoseNothing) {
  TempFolder folder("pause");
  Profile profile("e2e Pause", "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
                  profile_values(folder, {"Channels=2", kClock}));
  twhost::WavFormat f = twhost::wav_format(44100, 2, 24);
  std::vector<double> samples = e2e::signal(44100, 2, 24);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  e2e::Run r = play(folder, profile.name(), {"--script", "t=0.4 pause; +0.3 resume; t=0.7 pause; +0.2 resume"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("event t=0.4 pause at frame 17640"), std::string::npos) << r.out;
  expect_match({f, 44100, samples}, e2e::joined_captures(folder), {});
}

TEST_F(EndToEnd, VolumeMinus6dBScalesEverySample) {
  TempFolder folder("volume");
  Profile profile("e2e Volume", "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
                  profile_values(folder, {"Channels=2", kClock}));
  twhost::WavFormat f = twhost::wav_format(44100, 2, 24);
  std::vector<double> samples = e2e::signal(22050, 2, 24);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  e2e::Run r = play(folder, profile.name(), {"--volume", "-6"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  twhost::CaptureExpectation ex;
  ex.gain = static_cast<float>(std::pow(10.0, -0.3));
  ex.tolerance = std::ldexp(1.0, -22);  // a float gain on 24-bit material, written at 32 bits
  expect_match({f, 22050, samples}, only_capture(folder), ex);
}

// A flush drops what was queued; the frames it dropped are the latency the
// output reported just before it, less what the driver played while twhost's
// calls took (on a busy machine, more than a few ms) and what it caught up on
// meanwhile: a half is heard from when its switch came, so a switch that came
// late and the next that came on time hear that lateness at once. The
// driver's own record says how late its switches came (switches.log).
void flush_and_compare_latency(const char* driver_latency, long buffer);

// The driver's output latency is part of it: what the driver held is dropped too.
TEST_F(EndToEnd, FlushDropsTheQueueAndTheReportedLatencyIsWhatWasDropped) {
  const struct {
    const char* latency;
    long buffer;
  } rows[] = {{"OutputLatency=256", 256}, {"OutputLatency=6000", 256}, {"OutputLatency=2048", 512}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.latency);
    flush_and_compare_latency(row.latency, row.buffer);
  }
}

void flush_and_compare_latency(const char* driver_latency, long buffer) {
  TempFolder folder("flush");
  Profile profile("e2e Flush", "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
                  profile_values(folder, {"Channels=2", "BufferSize=" + std::to_string(buffer), driver_latency}));
  const uint32_t rate = 44100;
  twhost::WavFormat f = twhost::wav_format(rate, 2, 32);
  // Channel 0 counts frames, so every captured frame says where it came from.
  std::vector<double> samples = e2e::signal(2 * rate, 2, 32);
  for (uint64_t i = 0; i < 2 * rate; ++i) samples[2 * i] = static_cast<double>(i + 1) / 2147483648.0;
  e2e::write_wav(folder.file("in.wav"), f, samples);
  e2e::Run r = play(folder, profile.name(), {"--buffer", "0.5", "--script", "t=1.0 flush"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m, std::regex("event t=1 flush at frame (\\d+) of .*, latency ([0-9.]+) s, took ([0-9.]+) ms")))
      << r.out;
  const uint64_t flushed_at = std::stoull(m[1]);
  const double latency = std::stod(m[2]);
  const double took_seconds = std::stod(m[3]) / 1000;
  EXPECT_EQ(flushed_at, rate);

  twhost::DecodedWav all = e2e::joined_captures(folder);
  std::vector<uint64_t> heard;  // input frame indices, in the order they were heard
  for (uint64_t i = 0; i < all.frames; ++i) {
    double v = all.at(i, 0);
    if (v == 0 && all.at(i, 1) == 0) continue;
    uint64_t index = static_cast<uint64_t>(std::llround(v * 2147483648.0)) - 1;
    ASSERT_LT(index, 2 * rate);
    ASSERT_EQ(all.at(i, 1), samples[2 * index + 1]) << "frame " << index;
    heard.push_back(index);
  }
  // Up to the flush a prefix, then a jump to where the host went on, then the rest.
  size_t jump = 1;
  while (jump < heard.size() && heard[jump] == heard[jump - 1] + 1) ++jump;
  ASSERT_LT(jump, heard.size()) << "nothing was dropped";
  EXPECT_EQ(heard[0], 0u);
  EXPECT_EQ(heard[jump], flushed_at);
  for (size_t i = jump + 1; i < heard.size(); ++i) ASSERT_EQ(heard[i], heard[i - 1] + 1) << "after the flush";
  EXPECT_EQ(heard.back(), 2 * rate - 1);
  const double dropped = static_cast<double>(flushed_at - (heard[jump - 1] + 1));
  // The first stop is the flush's.
  std::ifstream log(folder.file("switches.log"));
  std::string stop;
  std::getline(log, stop);
  ASSERT_TRUE(std::regex_search(stop, m, std::regex("each at most (\\d+) frames late"))) << stop;
  const double late = std::stod(m[1]);
  std::printf("  %s: reported %.0f frames just before the flush, which dropped %.0f; switches up to %.0f frames late\n",
              driver_latency, latency * rate, dropped, late);
  // Never below the truth; above it by a quarter of the driver's buffer at
  // most, and by what plays from the look until the flush has reached the
  // driver: as long as twhost's calls took (1 ms more for the look itself),
  // and as late as the driver's switches came.
  EXPECT_GE(latency * rate + 1, dropped);
  EXPECT_LE(latency * rate - dropped, static_cast<double>(buffer) / 4 + (took_seconds + 0.001) * rate + late)
      << "reported " << latency << " s, the calls took " << took_seconds * 1000
      << " ms, the driver's switches came up to " << late << " frames late";
  EXPECT_GT(latency, 0.25);
}

// 44.1 kHz stereo frames held elsewhere, as a host's chunk.
struct Block final : AudioChunk {
  const double* p;
  size_t n;
  const double* data() const override { return p; }
  double* data_mutable() override { return nullptr; }
  size_t capacity() const override { return n * 2; }
  void set_capacity(size_t) override {}
  uint32_t sample_rate() const override { return 44100; }
  void set_sample_rate(uint32_t) override {}
  uint32_t channels() const override { return 2; }
  uint32_t channel_mask() const override { return 3; }
  void set_channels(uint32_t, uint32_t) override {}
  size_t frames() const override { return n; }
  void set_frames(size_t) override {}
};

// Plays 300 ms of 44.1 kHz stereo `samples` as a host does, so that the worker streams.
void play_for_a_while(HostOutput& output, const std::vector<double>& samples) {
  size_t pushed = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    if (output.update() && pushed + 1024 <= samples.size() / 2) {
      Block b;
      b.p = samples.data() + 2 * pushed;
      b.n = 1024;
      output.push_block(b);
      pushed += 1024;
    } else {
      Sleep(5);
    }
  }
}

// Kills this process's worker of that name.
void kill_worker(const wchar_t* executable) {
  DWORD pid = 0;
  for (const e2e::WorkerChild& w : e2e::worker_children(GetCurrentProcessId()))
    if (_wcsicmp(w.executable.c_str(), executable) == 0) pid = w.pid;
  ASSERT_NE(pid, 0u) << "no worker found";
  corekit::win::unique_handle worker(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(TerminateProcess(worker.get(), 1));
  ASSERT_EQ(WaitForSingleObject(worker.get(), 5000), WAIT_OBJECT_0);
}

// Calls `look` every few ms, as a host looks, until it throws or `limit` has
// passed: the exception's text ("" for none) and the seconds until then.
template <class Look>
std::pair<std::string, double> first_failure(Look look, std::chrono::seconds limit) {
  auto start = std::chrono::steady_clock::now();
  std::string message;
  try {
    while (std::chrono::steady_clock::now() - start < limit) {
      look();
      Sleep(5);
    }
  } catch (const std::exception& e) {
    message = e.what();
  }
  return {message, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The worker dies under the host: a call fails with a message as soon as the
// worker's beat is late, long before any deadline, the host goes on, and a new
// output on the same device plays.
TEST_F(EndToEnd, KilledWorkerFailsTheNextCallAndANewOutputPlays) {
  TempFolder folder("kill");
  Profile profile("e2e Kill", "{6C1F0D10-0001-4E2E-9A3B-000000000001}",
                  profile_values(folder, {"Channels=2", "ClockSpeed=2"}));
  twhost::StandardHost host(false);
  twhost::LoadedComponent component(twhost::executable_directory() + L"lowpath.dll", host.registry);
  ServiceBase* s = nullptr;
  component.factory(tw_guids::output_entry_class)->create(&s);
  OutputEntry& entry = *static_cast<OutputEntry*>(s);
  const twhost::OutputDevice device = twhost::find_device(twhost::list_devices(entry), profile.name());

  twhost::WavFormat f = twhost::wav_format(44100, 2, 24);
  std::vector<double> samples = e2e::signal(44100, 2, 24);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  {
    twhost::OutputRef output(entry, device.id, 0.5);
    play_for_a_while(output.get(), samples);
    ASSERT_GT(output->latency(), 0.0);
    // The 64-bit worker plays; a 32-bit one may be a spare that listed other tests' drivers.
    ASSERT_NO_FATAL_FAILURE(kill_worker(L"ASIOserv64.exe"));

    auto [message, took] = first_failure(
        [&] {
          output->update();
          output->latency();
        },
        std::chrono::seconds(2));
    EXPECT_FALSE(message.empty()) << "the dead worker went unnoticed";
    EXPECT_LT(took, 1.0) << message;
    std::printf("after the kill: \"%s\" in %.3f s\n", message.c_str(), took);
  }
  // The same device again, with a worker of its own.
  twhost::OutputRef output(entry, device.id, 0.5);
  play_here(output.get(), device.name, folder.file("in.wav"));
  std::vector<std::string> files = e2e::captures(folder);
  ASSERT_EQ(files.size(), 2u);
  expect_match({f, 44100, samples}, twhost::decode_file(files[1]), {});
}

// A worker killed during a pause, of either bitness: the next call the host
// makes while still paused fails with the plain text of a worker that ended,
// naming no call of the driver's (none was under way).
TEST_F(EndToEnd, AWorkerKilledWhilePausedFailsTheNextCallNamingNoDriverCall) {
  struct Row {
    const char* view;
    const wchar_t* worker;
    const char* clsid;
  } rows[] = {{"64", L"ASIOserv64.exe", "{6C1F0D10-0001-4E2E-9A3B-000000000021}"},
              {"32", L"ASIOserv.exe", "{6C1F0D10-0001-4E2E-9A3B-000000000022}"}};
  std::vector<double> samples = e2e::signal(44100, 2, 24);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.view);
    TempFolder folder("killpaused");
    Profile profile(std::string("e2e Kill Paused ") + row.view, row.clsid,
                    profile_values(folder, {"Channels=2", "ClockSpeed=2"}), row.view);
    twhost::StandardHost host(false);
    twhost::LoadedComponent component(twhost::executable_directory() + L"lowpath.dll", host.registry);
    ServiceBase* s = nullptr;
    component.factory(tw_guids::output_entry_class)->create(&s);
    OutputEntry& entry = *static_cast<OutputEntry*>(s);
    const twhost::OutputDevice device = twhost::find_device(twhost::list_devices(entry), profile.name());
    twhost::OutputRef output(entry, device.id, 0.5);
    play_for_a_while(output.get(), samples);
    output->pause(true);
    for (int k = 0; k < 5; ++k, Sleep(20)) output->update();
    ASSERT_NO_FATAL_FAILURE(kill_worker(row.worker));
    auto [message, took] = first_failure([&] { output->update(); }, std::chrono::seconds(3));
    ASSERT_FALSE(message.empty()) << "the dead worker went unnoticed during the pause";
    EXPECT_LT(took, 1.0) << message;
    EXPECT_EQ(message.rfind("The process receiving or sending data has terminated", 0), 0u) << message;
    EXPECT_EQ(message.find("ended in the driver's"), std::string::npos) << message;
    std::printf("killed while paused (%s-bit): \"%s\" in %.3f s\n", row.view, message.c_str(), took);
  }
}

// This process's 64-bit workers.
std::vector<DWORD> workers64() {
  std::vector<DWORD> ids;
  for (const e2e::WorkerChild& w : e2e::worker_children(GetCurrentProcessId()))
    if (_wcsicmp(w.executable.c_str(), L"ASIOserv64.exe") == 0) ids.push_back(w.pid);
  return ids;
}

template <class Condition>
bool within(DWORD ms, Condition done) {
  for (DWORD start = GetTickCount(); !done(); Sleep(10))
    if (GetTickCount() - start > ms) return false;
  return true;
}

// Listing the devices leaves the worker that listed them idle, holding no
// driver, and the first output plays through it rather than start one; a
// released output leaves a new one for the next, a spare that died is
// replaced, and unloading the component ends the spare.
TEST_F(EndToEnd, OutputsTakeTheSpareWorkerThatTheListingOrTheLastOutputLeft) {
  TempFolder folder("spare");
  Profile profile("e2e Spare", "{6C1F0D10-0001-4E2E-9A3B-000000000005}",
                  profile_values(folder, {"Channels=2", kClock}));
  twhost::WavFormat f = twhost::wav_format(44100, 2, 16);
  std::vector<double> samples = e2e::signal(22050, 2, 16);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  {
    twhost::StandardHost host(false);
    twhost::LoadedComponent component(twhost::executable_directory() + L"lowpath.dll", host.registry);
    ServiceBase* s = nullptr;
    component.factory(tw_guids::output_entry_class)->create(&s);
    OutputEntry& entry = *static_cast<OutputEntry*>(s);
    const twhost::OutputDevice device = twhost::find_device(twhost::list_devices(entry), profile.name());
    auto play_once = [&] {
      twhost::OutputRef output(entry, device.id, 0.5);
      std::vector<DWORD> playing = workers64();
      play_here(output.get(), device.name, folder.file("in.wav"));
      return playing;
    };
    const std::vector<DWORD> listed = workers64();
    ASSERT_EQ(listed.size(), 1u) << "the listing's worker is kept";
    EXPECT_EQ(play_once(), listed) << "the output started a worker of its own";
    std::vector<DWORD> left = workers64();
    ASSERT_EQ(left.size(), 1u) << "a released output leaves one spare";
    EXPECT_NE(left, listed);
    corekit::win::unique_handle spare(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, left[0]));
    ASSERT_TRUE(spare && TerminateProcess(spare.get(), 1));
    ASSERT_EQ(WaitForSingleObject(spare.get(), 5000), WAIT_OBJECT_0);
    std::vector<DWORD> replaced = play_once();
    EXPECT_EQ(replaced.size(), 1u);
    EXPECT_NE(replaced, left);
    ASSERT_EQ(workers64().size(), 1u);
  }
  EXPECT_TRUE(within(10000, [] { return workers64().empty(); })) << "a spare outlived the component";
  std::vector<std::string> files = e2e::captures(folder);
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) expect_match({f, 22050, samples}, twhost::decode_file(file), {});
}

// The worker that lists the devices starts as the component is loaded, while
// the host is still starting, and the listing takes it; an output released
// once the host has said its services are going away leaves no spare.
TEST_F(EndToEnd, TheListingsWorkerStartsWithTheComponentAndNoSpareFollowsTheHostsEnd) {
  TempFolder folder("early");
  Profile profile("e2e Early", "{6C1F0D10-0001-4E2E-9A3B-000000000009}",
                  profile_values(folder, {"Channels=2", kClock}));
  twhost::WavFormat f = twhost::wav_format(44100, 2, 16);
  std::vector<double> samples = e2e::signal(4410, 2, 16);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  {
    twhost::StandardHost host(false);
    twhost::LoadedComponent component(twhost::executable_directory() + L"lowpath.dll", host.registry);
    const std::vector<DWORD> loaded = workers64();
    ASSERT_EQ(loaded.size(), 1u) << "no worker started with the component";
    ServiceBase* s = nullptr;
    component.factory(tw_guids::output_entry_class)->create(&s);
    OutputEntry& entry = *static_cast<OutputEntry*>(s);
    const twhost::OutputDevice device = twhost::find_device(twhost::list_devices(entry), profile.name());
    EXPECT_EQ(workers64(), loaded) << "the listing started a worker of its own";
    {
      twhost::OutputRef output(entry, device.id, 0.5);
      EXPECT_EQ(workers64(), loaded) << "the output started a worker of its own";
      play_here(output.get(), device.name, folder.file("in.wav"));
      component.client().set_services_ready(false);
    }
    EXPECT_TRUE(workers64().empty()) << "a spare was started for a host that is letting the component go";
  }
  std::vector<std::string> files = e2e::captures(folder);
  ASSERT_EQ(files.size(), 1u);
  expect_match({f, 4410, samples}, twhost::decode_file(files[0]), {});
}

// A worker killed while the devices are listed: the device is missing, and
// the error says that the listing failed and why.
TEST_F(EndToEnd, AWorkerKilledWhileTheDevicesAreListedIsWhyTheDeviceIsMissing) {
  TempFolder folder("listing");
  Profile profile("e2e Listed", "{6C1F0D10-0001-4E2E-9A3B-000000000007}", profile_values(folder, {"Channels=2"}));
  e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(4410, 2, 16));
  // The kill must land while the listing waits for its reply; when it lands
  // later, the device plays or its own worker dies, and it is tried again. On
  // a busy machine it can also land while the worker is being started (under
  // Wine the launch waits for the new process), which fails the listing too,
  // with the launch's own text: tried again as well.
  int hits = 0, attempts = 0, at_launch = 0;
  for (; attempts < 30 && hits < 2; ++attempts) {
    e2e::Child twhost("twhost.exe", {"--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device",
                                     profile.name(), "--quiet"});
    ASSERT_NE(twhost.pid(), 0u) << twhost.command();
    std::vector<DWORD> workers;
    while (workers.empty() && !twhost.wait(0)) workers = e2e::workers_of(twhost.pid());
    for (DWORD pid : workers) {
      corekit::win::unique_handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (p) TerminateProcess(p.get(), 1);
    }
    ASSERT_TRUE(twhost.wait(60000));
    e2e::Run r = twhost.result();
    std::erase(r.out, '\r');
    if (("\n" + r.out).find("\nASIO driver enumeration failure: ") == std::string::npos) continue;
    EXPECT_EQ(r.exit_code, 1u) << r.out << r.err;
    EXPECT_NE(r.err.find("); no output device \"e2e Listed\""), std::string::npos) << r.err;
    if (r.err.find("(ASIO driver enumeration failure: Could not start the worker process - ") != std::string::npos) {
      ++at_launch;
      continue;
    }
    ++hits;
    EXPECT_NE(r.err.find("twhost: the devices could not all be listed (ASIO driver enumeration failure: The process "
                         "receiving or sending data has terminated (ASIOserv64.exe)"),
              std::string::npos)
        << r.err;
    if (hits == 1) std::printf("%s", r.err.c_str());
  }
  std::printf("%d of %d kills landed while the devices were listed (%d while the worker was started)\n", hits, attempts,
              at_launch);
  EXPECT_GT(hits, 0) << "no kill landed while the devices were listed";
}

TEST_F(EndToEnd, BadInputGetsAClearErrorAndTheHostEndsCleanly) {
  TempFolder folder("bad");
  Profile profile("e2e Bad", "{6C1F0D10-0001-4E2E-9A3B-000000000001}", profile_values(folder, {"Channels=2"}));
  std::vector<uint8_t> eight_bit = twhost::encode_wav(twhost::wav_format(44100, 2, 16), {0.5, -0.5});
  eight_bit[34] = 8;
  eight_bit[32] = 2;
  e2e::write_wav(folder.file("ok.wav"), twhost::wav_format(44100, 2, 16), {0.5, -0.5});
  {
    std::FILE* out = std::fopen(folder.file("in.wav").c_str(), "wb");
    std::fwrite(eight_bit.data(), 1, eight_bit.size(), out);
    std::fclose(out);
  }
  struct Row {
    std::vector<std::string> args;
    DWORD code;
    std::string message;
  } rows[] = {
      {{"play", folder.file("in.wav"), "--device", profile.name()}, 1, "8-bit integer"},
      {{"play", folder.file("ok.wav"), "--device", "nobody"}, 1, "no output device \"nobody\""},
      {{"play", folder.file("ok.wav"), "--device", profile.name(), "--script", "t=1 jump"}, 2, "unknown action"},
      {{"play", folder.file("missing.wav"), "--device", profile.name()}, 1, "cannot open"},
      {{"play", folder.path(), "--device", profile.name()},
       1,
       "twhost: " + folder.path() + " is a folder, not a WAV file"},
      {{"play", folder.file("ok.wav")}, 2, "needs --device"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--config", folder.file("twhost.cfg")};
    args.insert(args.end(), row.args.begin(), row.args.end());
    e2e::Run r = e2e::run("twhost.exe", args);
    EXPECT_EQ(r.exit_code, row.code) << row.message << "\n" << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(e2e::captures(folder).empty());

  // A data chunk that claims more than the file holds plays what is there,
  // and the warning is on standard error, before anything plays.
  std::vector<uint8_t> cut = twhost::encode_wav(twhost::wav_format(44100, 2, 16), e2e::signal(100, 2, 16));
  ASSERT_EQ(std::string(cut.begin() + 36, cut.begin() + 40), "data");
  cut[41] = 0x10;  // 4096 more bytes than the file has
  {
    std::ofstream out(twhost::wide(folder.file("cut.wav")).c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  }
  e2e::Run r = play(folder, profile.name(), {}, "cut.wav");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  const std::string warning = "twhost: warning: " + folder.file("cut.wav") + ": the WAV data chunk claims ";
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::captures(folder).size(), 1u);
}

}  // namespace

// The player stores the chosen device's id: it must name the same driver in
// every run, in the order the drivers are installed.
TEST_F(EndToEnd, DriverDevicesKeepTheirIdsFromOneRunToTheNext) {
  TempFolder folder("ids");
  Profile a("A", "{6C1F0D10-0001-4E2E-9A3B-00000000000A}", profile_values(folder, {kClock}));
  Profile b("B", "{6C1F0D10-0001-4E2E-9A3B-00000000000B}", profile_values(folder, {kClock}));
  std::vector<std::string> listings;
  for (int run = 0; run < 2; ++run) {
    e2e::Run r = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "devices"});
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    std::erase(r.out, '\r');
    listings.push_back(r.out);
  }
  EXPECT_EQ(listings[0], listings[1]);
  size_t first = listings[0].find("}  A\n"), second = listings[0].find("}  B\n");
  ASSERT_NE(first, std::string::npos) << listings[0];
  ASSERT_NE(second, std::string::npos) << listings[0];
  EXPECT_LT(first, second) << listings[0];
  // An id is the name's digest, not the driver's class.
  EXPECT_EQ(listings[0].find("{6C1F0D10-0001-4E2E-9A3B-00000000000A}"), std::string::npos) << listings[0];
}
