// The whole chain against what drivers in the wild do: switches inside
// start(), requests raised from the driver's thread in the middle of a switch,
// a driver buffer longer than the host's, a large output latency, a driver
// that stops calling back, and underruns that only count real gaps.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "component_loader.h"
#include "config_file.h"
#include "e2e_support.h"
#include "player.h"
#include "stored_mapping.h"

namespace {

using e2e::Profile;
using e2e::TempFolder;

const char* kClsid = "{6C1F0D10-0002-4E2E-9A3B-000000000001}";

class RealDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = e2e::missing_pieces();
    if (!missing.empty())
      GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  }
};

// The same behaviours through each worker: the profile is registered in the
// view whose worker plays it.
class RealDriversOfEachWorker : public e2e::EachWorkerTest {};

e2e::Run play(const TempFolder& folder, const std::string& device, std::vector<std::string> more) {
  std::vector<std::string> args = {
      "--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device", device, "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return e2e::run("twhost.exe", args);
}

struct Behaviour {
  const char* what;
  std::vector<std::string> driver;
  std::vector<std::string> host;
  // Real time, and the capture must be the input with no gap at all: no
  // underrun may have happened. Otherwise an accelerated clock, where the
  // host's polling may leave gaps of silence, and only loss is checked.
  bool gapless;
};

TEST_P(RealDriversOfEachWorker, NoFrameIsLostOrRepeatedWhateverTheDriverDoes) {
  const Behaviour rows[] = {
      {"bufferSwitch inside start(), that half overwritten",
       {"SwitchInStart=1", "ClockSpeed=8"},
       {"--script", "t=0.3 pause; +0.1 resume; t=0.6 pause; +0.1 resume"},
       false},
      {"bufferSwitch inside start(), that half played",
       {"SwitchInStart=2", "ClockSpeed=8"},
       {"--script", "t=0.3 pause; +0.1 resume"},
       false},
      {"reset requested from the driver's thread mid-switch",
       {"ResetAfterBuffers=6", "RequestsInSwitch=1", "ClockSpeed=8"},
       {},
       false},
      {"buffer size change requested mid-switch",
       {"BufferSizeChangeAfter=6", "NewBufferSize=96", "RequestsInSwitch=1", "ClockSpeed=8"},
       {},
       false},
      {"driver buffer longer than the host's buffer", {"BufferSize=2048"}, {"--buffer", "0.04"}, true},
      {"output latency of 4000 frames: the end is heard before the host stops",
       {"OutputLatency=4000", "BufferSize=256"},
       {},
       true},
  };
  for (const Behaviour& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder("real");
    std::vector<std::string> values = row.driver;
    values.insert(values.end(), {"Channels=2", "CaptureFolder=" + folder.path()});
    Profile profile("e2e Real Driver", kClsid, values, view());
    const uint32_t rate = 44100;
    twhost::WavFormat f = twhost::wav_format(rate, 2, 24);
    std::vector<double> samples = e2e::signal(rate, 2, 24);
    e2e::write_wav(folder.file("in.wav"), f, samples);
    e2e::Run r = play(folder, profile.name(), row.host);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    twhost::CaptureExpectation ex;
    ex.skip_silent_frames = !row.gapless;
    twhost::CompareResult c = twhost::compare_capture({f, rate, samples}, e2e::joined_captures(folder), ex);
    EXPECT_TRUE(c.match) << c.message;
    if (row.gapless) {
      EXPECT_EQ(r.err.find("underrun"), std::string::npos) << r.err;
    }
  }
}

// The end of a file and a change of format leave a last partial buffer and
// silence after it: the end of the music, not a gap in it.
TEST_P(RealDriversOfEachWorker, TheEndOfTheMusicIsNoUnderrun) {
  TempFolder folder("ends");
  Profile profile("e2e Real Driver", kClsid, {"Channels=2", "BufferSize=512", "CaptureFolder=" + folder.path()},
                  view());
  e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(30000, 2, 16));
  e2e::write_wav(folder.file("next.wav"), twhost::wav_format(48000, 2, 16), e2e::signal(30000, 2, 16, 2));
  e2e::Run r = play(folder, profile.name(), {"--then", folder.file("next.wav")});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ(r.err.find("underrun"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::captures(folder).size(), 2u);
}

// A driver far faster than the host can feed: every gap is reported as an
// underrun, and the music around the gaps is all there, in order.
TEST_F(RealDrivers, GapsAreReportedAsUnderrunsAndLoseNothing) {
  TempFolder folder("gaps");
  Profile profile("e2e Real Driver", kClsid,
                  {"Channels=2", "BufferSize=64", "ClockSpeed=40", "CaptureFolder=" + folder.path()});
  const uint32_t frames = 2 * 44100;
  twhost::WavFormat f = twhost::wav_format(44100, 2, 16);
  std::vector<double> samples = e2e::signal(frames, 2, 16);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  e2e::Run r = play(folder, profile.name(), {"--buffer", "0.01"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.err.find(": underrun: "), std::string::npos) << r.err;
  twhost::CaptureExpectation ex;
  ex.skip_silent_frames = true;
  twhost::CompareResult c = twhost::compare_capture({f, frames, samples}, e2e::joined_captures(folder), ex);
  EXPECT_TRUE(c.match) << c.message;
}

// A driver that asks for a reset more often than its latency lets anything
// be heard: each time it plays out what it holds before it is rebuilt, so the
// music plays on to its end, every frame once.
TEST_F(RealDrivers, ADriverResettingFasterThanItsLatencyStillPlaysToTheEnd) {
  TempFolder folder("churn");
  Profile profile("e2e Real Driver", kClsid,
                  {"Channels=2", "BufferSize=512", "OutputLatency=4076", "ResetAfterBuffers=5", "ClockSpeed=2",
                   "CaptureFolder=" + folder.path()});
  twhost::WavFormat f = twhost::wav_format(44100, 2, 16);
  std::vector<double> samples = e2e::signal(44100, 2, 16);
  e2e::write_wav(folder.file("in.wav"), f, samples);
  e2e::Run r = play(folder, profile.name(), {});
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("takes no more audio"), std::string::npos) << r.out << r.err;
  twhost::CaptureExpectation ex;
  ex.skip_silent_frames = true;
  twhost::CompareResult c = twhost::compare_capture({f, 44100, samples}, e2e::joined_captures(folder), ex);
  EXPECT_TRUE(c.match) << c.message;
}

// A pulled cable: the driver stops calling back. The host hears of it with
// the driver's name instead of waiting in silence.
TEST_P(RealDriversOfEachWorker, ADriverThatStopsCallingBackFailsThePlay) {
  const std::vector<std::string> faults[] = {{"StopAfterBuffers=30"}, {"HangIn=bufferSwitch"}};
  for (const std::vector<std::string>& fault : faults) {
    SCOPED_TRACE(fault[0]);
    TempFolder folder("stall");
    std::vector<std::string> values = fault;
    values.insert(values.end(), {"Channels=2", "BufferSize=256", "ClockSpeed=4"});
    Profile profile("e2e Stalling Driver", kClsid, values, view());
    e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(10 * 44100, 2, 16));
    // What starting twhost and listing the drivers costs on this machine now.
    auto t = std::chrono::steady_clock::now();
    e2e::Run listed = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "devices"});
    ASSERT_EQ(listed.exit_code, 0u) << listed.err;
    const auto start_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    t = std::chrono::steady_clock::now();
    e2e::Run r = play(folder, profile.name(), {});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    EXPECT_NE(r.exit_code, 0u);
    EXPECT_NE((r.out + r.err).find("The ASIO driver \"e2e Stalling Driver\" stopped playing"), std::string::npos)
        << r.out << r.err;
    // The stall is noticed after a second; the file alone would take 2.5 s
    // beyond the start.
    EXPECT_LT(ms, start_ms + 2500) << "twhost starts and lists in " << start_ms << " ms\n" << r.out << r.err;
    RecordProperty("stall_to_exit_ms", static_cast<int>(ms));
  }
}

// The one failure text of the worker that names no driver gets the mapping's.
TEST_F(RealDrivers, AMappingWhoseDriverIsGoneNamesItsDriver) {
  TempFolder folder("gone");
  const char* clsid = "{6C1F0D10-0002-4E2E-9A3B-0000000000FF}";  // registered nowhere
  Guid driver{}, device{0x0e2e0e2e, 0x4444, 0x5555, {6, 6, 6, 6, 6, 6, 6, 6}};
  ASSERT_TRUE(twhost::parse_guid(clsid, driver));
  twhost::write_config_file(twhost::wide(folder.file("twhost.cfg")),
                            e2e::mapping_configuration(driver, "e2e Gone", "Gone pairs", device, {0, 1}));
  e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(4410, 2, 16));
  e2e::Run r = play(folder, "Gone pairs", {});
  EXPECT_NE(r.exit_code, 0u);
  EXPECT_NE((r.out + r.err)
                .find("No ASIO driver is installed with the class " + std::string(clsid) +
                      " (the ASIO driver \"e2e Gone\" of the channel mapping \"Gone pairs\")"),
            std::string::npos)
      << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Workers, RealDriversOfEachWorker, ::testing::ValuesIn(e2e::kWorkerBitnesses),
                         e2e::bitness_name);

}  // namespace
