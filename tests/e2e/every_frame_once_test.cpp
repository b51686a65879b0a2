// Every frame the host hands over is heard once, whatever the driver does at
// a stop, a reset, a buffer-size change or a rate change: a ramp (every frame
// unique) played through twhost into drivers that behave as drivers in the
// wild do, and the captures read back frame by frame.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "catalogue/record_guids.h"
#include "component_loader.h"
#include "config_file.h"
#include "e2e_support.h"
#include "player.h"

namespace {

using e2e::Profile;
using e2e::TempFolder;

struct Row {
  const char* what;
  std::vector<std::string> driver;
  std::vector<std::string> args;  // twhost play's options
  // The rates of the two files (the second played with --then); 0: one file.
  uint32_t rate, then_rate;
  // Silent runs inside the music: one for each pause or rebuild at most.
  size_t gaps;
  uint32_t clock_speed = 8;
  // Frames a driver may leave unheard where nothing tells the worker which of
  // those it was handed it played: a gap, never a repeat.
  uint64_t may_lose = 0;
};

// Channel 0 counts frames across both files; channel 1 is any signal.
constexpr double kStep = 1.0 / 2147483648.0;
std::vector<double> ramp(uint64_t frames, uint64_t first) {
  std::vector<double> s = e2e::signal(frames, 2, 32, static_cast<uint32_t>(first + 1));
  for (uint64_t i = 0; i < frames; ++i) s[2 * i] = static_cast<double>(first + i + 1) * kStep;
  return s;
}

struct Heard {
  std::vector<uint64_t> frames;  // input frame indices in the order heard
  size_t gaps = 0;               // silent runs between music within one capture
  uint64_t longest_gap = 0;
  std::vector<uint32_t> rates;  // per capture with music
};

Heard heard(const TempFolder& folder) {
  Heard h;
  for (const std::string& path : e2e::captures(folder)) {
    twhost::DecodedWav c = twhost::decode_file(path);
    bool music = false;
    uint64_t silent = 0;
    for (uint64_t f = 0; f < c.frames; ++f) {
      double v = c.at(f, 0);
      if (v == 0) {
        ++silent;
        continue;
      }
      if (music && silent) {
        ++h.gaps;
        h.longest_gap = std::max(h.longest_gap, silent);
      }
      if (!music) h.rates.push_back(c.format.sample_rate);
      music = true;
      silent = 0;
      h.frames.push_back(static_cast<uint64_t>(std::llround(v / kStep)) - 1);
    }
  }
  return h;
}

class EveryFrameOnce : public e2e::EachWorkerTest {};

const Row kRows[] = {
    {"a pause, a driver that plays at the next start what it held",
     {"OutputLatency=2000", "PlayHeldAfterStop=1"},
     {"--buffer", "0.25", "--script", "t=0.5 pause; +0.3 resume; t=0.8 pause; +0.1 resume"},
     44100,
     0,
     2},
    {"a pause, a driver that drops what it held",
     {"OutputLatency=2000"},
     {"--buffer", "0.25", "--script", "t=0.5 pause; +0.3 resume"},
     44100,
     0,
     1},
    {"a pause, a driver that calls back while it is not started",
     {"OutputLatency=1024", "CallsBackWhileStopped=1"},
     {"--buffer", "0.25", "--script", "t=0.5 pause; +0.3 resume"},
     44100,
     0,
     1},
    {"a pause, a driver that tells its latency only once it runs",
     {"OutputLatency=2048", "LatencyOnceRunning=1"},
     {"--buffer", "0.25", "--script", "t=0.5 pause; +0.3 resume"},
     44100,
     0,
     1},
    {"a reset, a driver that goes on calling back and copies part of its halves",
     {"OutputLatency=1024", "ResetAfterBuffers=40", "PartialAfterRequest=1", "RequestsInSwitch=1"},
     {},
     44100,
     0,
     2},
    {"a buffer-size change, a driver that goes on calling back and copies part of its halves",
     {"OutputLatency=1024", "BufferSizeChangeAfter=40", "NewBufferSize=128", "BufferMin=128", "BufferMax=512",
      "PartialAfterRequest=1"},
     {},
     44100,
     0,
     1},
    {"a reset while a pause plays out, a driver that plays at the next start what it held",
     {"OutputLatency=1500", "ResetAfterBuffers=50", "PlayHeldAfterStop=1"},
     {"--buffer", "0.25", "--script", "t=0.3 pause; +0.2 resume"},
     44100,
     0,
     3},
    {"a rate the driver takes only once its buffers exist, and another with --then",
     {"OutputLatency=512", "RateNeedsBuffers=1"},
     {},
     48000,
     44100,
     0},
    {"a rate the driver takes only in a new instance of itself, and another with --then",
     {"OutputLatency=512", "RateInNewInstance=1"},
     {},
     48000,
     44100,
     0},
    // At real time: the host keeps only a tenth of a second, less than one
    // of the driver's new buffers.
    {"a buffer that grows past the host's whole buffer",
     {"BufferMax=65536", "BufferSizeChangeAfter=20", "NewBufferSize=16384"},
     {"--buffer", "0.1"},
     44100,
     0,
     1,
     1},
    // Its position counts the frames of its shorter periods, but neither it
    // nor the switches say which frames of the old halves it played.
    {"a buffer-size change, a driver that goes on with shorter periods from its old buffers",
     {"BufferSize=1024", "BufferMin=256", "BufferMax=1024", "BufferSizeChangeAfter=20", "NewBufferSize=256",
      "ShortPeriodsAfterRequest=1"},
     {},
     44100,
     0,
     2,
     8,
     1024 - 256},
};

// One row; a failed assertion ends the row, not the rows after it.
void play_row(const Row& row, const char* view) {
  {
    TempFolder folder("once");
    std::vector<std::string> values = {"Channels=2", "BufferSize=256", "ClockSpeed=" + std::to_string(row.clock_speed),
                                       "CaptureFolder=" + folder.path()};
    values.insert(values.end(), row.driver.begin(), row.driver.end());
    Profile profile("e2e Once", "{6C1F0D10-0005-4E2E-9A3B-000000000001}", values, view);
    const uint64_t frames = row.rate, then_frames = row.then_rate;
    e2e::write_wav(folder.file("in.wav"), twhost::wav_format(row.rate, 2, 32), ramp(frames, 0));
    std::vector<std::string> args = {
        "--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device", profile.name(), "--quiet"};
    if (row.then_rate) {
      e2e::write_wav(folder.file("then.wav"), twhost::wav_format(row.then_rate, 2, 32), ramp(then_frames, frames));
      args.insert(args.end(), {"--then", folder.file("then.wav")});
    }
    args.insert(args.end(), row.args.begin(), row.args.end());
    e2e::Run r = e2e::run("twhost.exe", args);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;

    Heard h = heard(folder);
    const uint64_t total = frames + then_frames;
    std::vector<uint32_t> times(total);
    for (uint64_t f : h.frames)
      if (f < total) ++times[f];
    uint64_t lost = 0, repeated = 0;
    for (uint32_t t : times) {
      lost += t == 0;
      repeated += t > 1 ? t - 1 : 0;
    }
    std::printf("  %s: %llu frames lost, %llu repeated, %zu gaps (the longest %llu frames)\n", row.what,
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(repeated), h.gaps,
                static_cast<unsigned long long>(h.longest_gap));
    std::string runs;
    for (uint64_t f = 0; f < total && runs.size() < 200; ++f) {
      if (times[f] != 0 || (f > 0 && times[f - 1] == 0)) continue;
      uint64_t end = f;
      while (end + 1 < total && times[end + 1] == 0) ++end;
      runs += " " + std::to_string(f) + "-" + std::to_string(end);
    }
    EXPECT_LE(lost, row.may_lose) << "lost:" << runs << "\n" << r.err;
    EXPECT_EQ(repeated, 0u) << r.err;
    if (row.may_lose) {
      for (uint64_t i = 1; i < h.frames.size(); ++i)
        ASSERT_LT(h.frames[i - 1], h.frames[i]) << "heard in order\n" << r.err;
    } else {
      ASSERT_EQ(h.frames.size(), total) << "every frame once\n" << r.err;
      for (uint64_t i = 0; i < h.frames.size(); ++i) ASSERT_EQ(h.frames[i], i) << "heard in order\n" << r.err;
    }
    // Underruns on a loaded machine are gaps too, and the worker says so.
    size_t underruns = 0;
    static const std::regex underrun(R"(underrun: (\d+) buffers)");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), underrun); it != std::sregex_iterator(); ++it)
      underruns += std::stoul((*it)[1].str());
    EXPECT_LE(h.gaps, row.gaps + underruns) << "longest " << h.longest_gap << " frames\n" << r.err;
    // A pause mid-play leaves its silence in the capture (unless a rebuild
    // begins a new capture in it): the script's pauses did land.
    size_t pauses = 0;
    for (const std::string& a : row.args)
      for (size_t at = a.find("pause"); at != std::string::npos; at = a.find("pause", at + 1)) ++pauses;
    bool rebuilds = false;
    for (const std::string& v : row.driver) rebuilds |= v.find("After") != std::string::npos;
    if (!rebuilds) {
      EXPECT_GE(h.gaps, pauses) << r.out;
    }
    if (row.then_rate) {
      EXPECT_EQ(h.rates, (std::vector<uint32_t>{row.rate, row.then_rate})) << "each file at its own rate";
    }
    // No silence inside the music longer than a pause or a rebuild makes.
    EXPECT_LT(h.longest_gap, row.rate) << r.err;
  }
}

TEST_P(EveryFrameOnce, ThroughEveryDriverBehaviour) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    play_row(row, view());
  }
}

// With "Release the driver while paused" on, a pause of more than 2 s closes
// the driver in the worker; the resume opens it again and plays on from the
// next frame.
TEST_P(EveryFrameOnce, ADriverReleasedWhilePausedPlaysOnFromTheNextFrame) {
  TempFolder folder("release");
  Profile profile(
      "e2e Once", "{6C1F0D10-0005-4E2E-9A3B-000000000001}",
      {"Channels=2", "BufferSize=256", "OutputLatency=1024", "ClockSpeed=8", "CaptureFolder=" + folder.path()}, view());
  // The option's record: its GUID, a length of 1, and 1 for on.
  std::vector<uint8_t> config(16 + 4 + 1, 0);
  std::memcpy(config.data(), &lowpath::catalogue::record_guids::kReleaseWhilePaused, 16);
  config[16] = 1;
  config[20] = 1;
  twhost::write_config_file(twhost::wide(folder.file("twhost.cfg")), config);
  e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 32), ramp(44100, 0));
  e2e::Run r =
      e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device",
                              profile.name(), "--quiet", "--buffer", "0.25", "--script", "t=0.5 pause; +2.6 resume"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.err.find("released the ASIO driver \"e2e Once\" while paused"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("opened the ASIO driver \"e2e Once\" again"), std::string::npos) << r.err;
  Heard h = heard(folder);
  ASSERT_EQ(h.frames.size(), 44100u);
  for (uint64_t i = 0; i < h.frames.size(); ++i) ASSERT_EQ(h.frames[i], i) << "heard in order, once";
}

INSTANTIATE_TEST_SUITE_P(Workers, EveryFrameOnce, ::testing::ValuesIn(e2e::kWorkerBitnesses), e2e::bitness_name);

}  // namespace
