// The chain with both workers: the 64-bit one for the drivers of the 64-bit
// registry view, the 32-bit one for drivers registered only in the 32-bit
// view, and an install that has only the 64-bit one.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component_loader.h"
#include "config_file.h"
#include "drivers/virtual/capture_file.h"
#include "e2e_support.h"
#include "host_core.h"
#include "player.h"
#include "stored_mapping.h"
#include "tests/catalogue/driver_key.h"
#include "tunewright/guids.h"
#include "worker_child.h"

namespace {

using e2e::Profile;
using e2e::TempFolder;

const char* kWorkerGone = "twhost: The process receiving or sending data has terminated";

e2e::Run play(const TempFolder& folder, const std::string& device) {
  return e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device",
                                 device, "--quiet"});
}

class EachWorker : public e2e::EachWorkerTest {};

// Every channel of every capture, silent frames left out: [channel][frame].
std::vector<std::vector<double>> heard(const TempFolder& folder) {
  std::vector<std::vector<double>> out;
  for (const std::string& path : e2e::captures(folder)) {
    vasio::Capture c = vasio::read_capture(std::filesystem::path(twhost::wide(path)));
    std::vector<std::vector<double>> channels;
    for (size_t ch = 0; ch < c.channels(); ++ch) channels.push_back(vasio::channel_doubles(c, ch));
    out.resize(c.channels());
    for (size_t f = 0; f < c.frames(); ++f) {
      bool silent = true;
      for (size_t ch = 0; ch < c.channels(); ++ch) silent = silent && channels[ch][f] == 0;
      if (silent) continue;
      for (size_t ch = 0; ch < c.channels(); ++ch) out[ch].push_back(channels[ch][f]);
    }
  }
  return out;
}

// A mapping that puts left and right on every other channel of a driver with
// a channel of each sample type: 16-bit input fits each of them exactly, and
// the driver rebuilds its buffers mid-stream.
TEST_P(EachWorker, EverySampleTypeBitExactThroughAMappingAcrossAResetAndABufferSizeChange) {
  const int32_t types[] = {16, 0, 17, 1, 18, 2, 19, 3, 20, 4, 24, 8, 25, 9, 26, 10, 27, 11};
  const size_t channels = std::size(types);
  std::string codes;
  for (int32_t t : types) codes += (codes.empty() ? "" : ",") + std::to_string(t);
  std::vector<uint32_t> map;
  for (size_t ch = 0; ch < channels; ++ch) map.push_back(ch % 2);
  const std::vector<std::string> rebuilds[] = {
      {"ResetAfterBuffers=6"},
      {"BufferSizeChangeAfter=6", "NewBufferSize=96", "BufferMin=96", "BufferMax=256"},
  };
  const char* clsid = "{6C1F0D10-0003-4E2E-9A3B-000000000002}";
  for (const std::vector<std::string>& rebuild : rebuilds) {
    SCOPED_TRACE(rebuild[0]);
    TempFolder folder("types");
    std::vector<std::string> values = {"Channels=" + std::to_string(channels), "SampleTypes=" + codes, "BufferSize=256",
                                       "ClockSpeed=8", "CaptureFolder=" + folder.path()};
    values.insert(values.end(), rebuild.begin(), rebuild.end());
    Profile profile("e2e Every Type", clsid, values, view());
    Guid driver{}, device{0x0e2e0e2e, 0x3232, 0x6464, {1, 8, 1, 8, 1, 8, 1, 8}};
    ASSERT_TRUE(twhost::parse_guid(clsid, driver));
    twhost::write_config_file(twhost::wide(folder.file("twhost.cfg")),
                              e2e::mapping_configuration(driver, "e2e Every Type", "Every type", device, map));
    const uint64_t frames = 22050;
    std::vector<double> samples = e2e::signal(frames, 2, 16);
    e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), samples);

    e2e::Run r = play(folder, "Every type");
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    std::vector<std::vector<double>> got = heard(folder);
    ASSERT_EQ(got.size(), channels);
    ASSERT_EQ(got[0].size(), frames) << "every frame once, none repeated";
    for (size_t ch = 0; ch < channels; ++ch) {
      for (uint64_t f = 0; f < frames; ++f) {
        ASSERT_EQ(got[ch][f], samples[2 * f + map[ch]])
            << "channel " << ch << " (type " << types[ch] << ") frame " << f;
      }
    }
  }
}

// The buffer size stored for a driver is the size its buffers are made with,
// through either worker; one it does not allow plays at its preferred size,
// with the worker's line that says so.
TEST_P(EachWorker, TheStoredBufferSizeIsTheSizeTheDriverPlaysWith) {
  const char* clsid = "{6C1F0D10-0003-4E2E-9A3B-000000000021}";
  struct Row {
    uint32_t stored;
    uint32_t made;
  } rows[] = {{128, 128}, {1024, 1024}, {96, 256}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    TempFolder folder("buffer");
    Profile profile("e2e Buffer Size", clsid,
                    {"Channels=2", "BufferSize=256", "BufferMin=64", "BufferMax=1024", "BufferGranularity=0xFFFFFFFF",
                     "ClockSpeed=8", "CaptureFolder=" + folder.path()},
                    view());
    Guid driver{};
    ASSERT_TRUE(twhost::parse_guid(clsid, driver));
    twhost::write_config_file(twhost::wide(folder.file("twhost.cfg")),
                              e2e::buffer_choice_configuration(driver, row.stored));
    e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(8820, 2, 16));
    e2e::Run r = play(folder, profile.name());
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    std::vector<std::string> made = e2e::captures(folder);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(vasio::read_capture(std::filesystem::path(twhost::wide(made[0]))).buffer_frames, row.made);
    EXPECT_EQ(r.err.find("does not allow a buffer of") != std::string::npos, row.made != row.stored) << r.err;
    // And the component's console line, which a player shows.
    EXPECT_EQ(r.out.find(
                  "The ASIO driver \"e2e Buffer Size\" does not allow a buffer of " + std::to_string(row.stored) +
                  " frames (it allows 64 to 1024 frames): it plays with its preferred 256 frames") != std::string::npos,
              row.made != row.stored)
        << r.out;
  }
}

// The worker ends with the driver that crashed it; twhost reports it as for
// any driver, saying which driver's worker it was and the call it crashed in,
// also one that tears a stream down (the second file's rate makes a new one).
TEST_P(EachWorker, ACrashingDriverEndsOnlyItsWorkerAndIsNamed) {
  const std::string worker = twhost::utf8(GetParam().executable);
  struct Row {
    const char* fault;
    bool second_rate;
    const char* in;  // the driver call, when the worker was waiting for one
  } rows[] = {{"CrashIn=init", false, ", ended in the driver's init)"},
              {"CrashIn=getChannels", false, ", ended in the driver's getChannels)"},
              {"CrashIn=disposeBuffers", true, ", ended in the driver's disposeBuffers)"},
              {"CrashIn=bufferSwitch", false, ")"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    TempFolder folder("crash");
    Profile profile("e2e Crashing", "{6C1F0D10-0003-4E2E-9A3B-000000000003}",
                    {row.fault, "Channels=2", "ClockSpeed=4", "CaptureFolder=" + folder.path()}, view());
    e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(44100, 2, 16));
    e2e::write_wav(folder.file("then.wav"), twhost::wav_format(48000, 2, 16), e2e::signal(4800, 2, 16));
    std::vector<std::string> args = {
        "--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device", profile.name(), "--quiet"};
    if (row.second_rate) args.insert(args.end(), {"--then", folder.file("then.wav")});
    e2e::Run r = e2e::run("twhost.exe", args);
    std::erase(r.err, '\r');
    EXPECT_EQ(r.exit_code, 1u) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string(kWorkerGone) + " (" + worker + ", the worker of the ASIO driver \"e2e Crashing\"" +
                         row.in + "\n"),
              std::string::npos)
        << r.out << r.err;
  }
}

// A driver that never returns from a call: after the deadline the worker is
// ended, and the line says which driver's worker it was and which call.
TEST(HangingDriver, SaysWhichDriverAndWhichCall) {
  std::string missing = e2e::missing_pieces();
  if (!missing.empty())
    GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  struct Row {
    const char* call;
    const char* clsid;
    const char* named;
  } rows[] = {
      {"init", "{6C1F0D10-0003-4E2E-9A3B-000000000011}", "init"},
      {"getChannels", "{6C1F0D10-0003-4E2E-9A3B-000000000012}", "getChannels"},
      {"createBuffers", "{6C1F0D10-0003-4E2E-9A3B-000000000013}", "createBuffers"},
      {"start", "{6C1F0D10-0003-4E2E-9A3B-000000000014}", "start"},
  };
  // Side by side: each waits out the whole deadline.
  std::vector<std::unique_ptr<TempFolder>> folders;
  std::vector<std::unique_ptr<Profile>> profiles;
  for (const Row& row : rows) {
    folders.push_back(std::make_unique<TempFolder>("hang"));
    profiles.push_back(
        std::make_unique<Profile>(std::string("e2e Hang ") + row.call, row.clsid,
                                  std::vector<std::string>{std::string("HangIn=") + row.call, "Channels=2",
                                                           "CaptureFolder=" + folders.back()->path()}));
    e2e::write_wav(folders.back()->file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(4410, 2, 16));
  }
  std::vector<e2e::Run> runs(std::size(rows));
  std::vector<std::thread> hosts;
  for (size_t k = 0; k < runs.size(); ++k)
    hosts.emplace_back([&, k] { runs[k] = play(*folders[k], profiles[k]->name()); });
  for (std::thread& t : hosts) t.join();
  for (size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(rows[k].call);
    const e2e::Run& r = runs[k];
    const std::string whose = "ASIOserv64.exe, the worker of the ASIO driver \"" + profiles[k]->name() + "\"";
    EXPECT_EQ(r.exit_code, 1u) << r.out << r.err;
    EXPECT_NE(
        r.err.find("twhost: Timeout (" + whose + ": the driver's " + rows[k].named + " did not return within 10 s)"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("ASIOserv64.exe unresponsive - terminating (the worker of the ASIO driver \"" +
                         profiles[k]->name() + "\")"),
              std::string::npos)
        << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, EachWorker, ::testing::ValuesIn(e2e::kWorkerBitnesses), e2e::bitness_name);

class BothWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = e2e::missing_pieces(e2e::kWorkerBitnesses[1]);
    if (!missing.empty())
      GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  }
};

// The driver of each view captures into a folder of its own, so the capture
// shows which one played; its worker is among those running meanwhile (the
// other view's may be a spare that holds no driver).
TEST_F(BothWorkers, TheViewOfADriverDecidesWhichWorkerPlaysIt) {
  struct Row {
    const char* view;
    const wchar_t* worker;
  } rows[] = {{"64", L"ASIOserv64.exe"}, {"32", L"ASIOserv.exe"}, {"both", L"ASIOserv64.exe"}};
  const char* name = "e2e Which Worker";
  const char* clsid = "{6C1F0D10-0003-4E2E-9A3B-000000000004}";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.view);
    TempFolder folder("which"), folder64("which64"), folder32("which32");
    const bool both = std::string(row.view) == "both";
    const bool by64 = std::string(row.view) != "32";
    Profile profile(name, clsid, {"Channels=2", "CaptureFolder=" + (by64 ? folder64 : folder32).path()},
                    both ? "64" : row.view);
    if (both) {
      e2e::Run twin = e2e::run("vasio_register.exe",
                               {"add", name, clsid, "--view", "32", "Channels=2", "CaptureFolder=" + folder32.path()});
      ASSERT_EQ(twin.exit_code, 0u) << twin.out << twin.err;
    }
    e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(44100, 2, 16));
    e2e::Child twhost("twhost.exe", {"--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device",
                                     name, "--quiet"});
    ASSERT_NE(twhost.pid(), 0u) << twhost.command();
    const TempFolder& heard = by64 ? folder64 : folder32;
    // Until the driver plays (so its worker is there to be seen), as long as twhost may take.
    for (int i = 0; i < 6000 && e2e::captures(heard).empty() && !twhost.wait(0); ++i) Sleep(10);
    std::vector<e2e::WorkerChild> seen = e2e::worker_children(twhost.pid());
    ASSERT_TRUE(twhost.wait(60000));
    e2e::Run r = twhost.result();
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(e2e::captures(folder64).size(), by64 ? 1u : 0u);
    EXPECT_EQ(e2e::captures(folder32).size(), by64 ? 0u : 1u);
    bool running = false;
    for (const e2e::WorkerChild& w : seen) running = running || _wcsicmp(w.executable.c_str(), row.worker) == 0;
    EXPECT_TRUE(running) << "no " << twhost::utf8(row.worker) << " while the driver played";
  }
}

// A driver keeps its device id whichever view it is registered in; the
// drivers of the 64-bit view come first, in their order, then those only in
// the 32-bit view.
TEST_F(BothWorkers, DevicesOfBothViewsInOneListWithIdsThatDependOnTheNameAlone) {
  TempFolder folder("views");
  auto devices = [&] {
    e2e::Run r = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "devices"});
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    std::erase(r.out, '\r');
    return r.out;
  };
  // The line of a device: its id and name.
  auto line_of = [](const std::string& listing, const std::string& name) {
    size_t end = listing.find("}  " + name + "\n");
    if (end == std::string::npos) return std::string();
    size_t start = listing.rfind('\n', end);
    return listing.substr(start == std::string::npos ? 0 : start + 1, end + 3 + name.size() - (start + 1));
  };
  std::string moving_in_64;
  {
    Profile moving("e2e Moving", "{6C1F0D10-0003-4E2E-9A3B-000000000005}", {"Channels=2"}, "64");
    moving_in_64 = line_of(devices(), "e2e Moving");
  }
  Profile a("e2e A64", "{6C1F0D10-0003-4E2E-9A3B-00000000000A}", {"Channels=2"}, "64");
  Profile b("e2e B32", "{6C1F0D10-0003-4E2E-9A3B-00000000000B}", {"Channels=2"}, "32");
  Profile c("e2e C both", "{6C1F0D10-0003-4E2E-9A3B-00000000000C}", {"Channels=2"}, "both");
  Profile moving("e2e Moving", "{6C1F0D10-0003-4E2E-9A3B-000000000005}", {"Channels=2"}, "32");
  std::string first = devices(), second = devices();
  EXPECT_EQ(first, second) << "the same list and ids in every run";
  size_t pa = first.find("}  e2e A64\n"), pb = first.find("}  e2e B32\n"), pc = first.find("}  e2e C both\n");
  ASSERT_NE(pa, std::string::npos) << first;
  ASSERT_NE(pb, std::string::npos) << first;
  ASSERT_NE(pc, std::string::npos) << first;
  EXPECT_LT(pa, pc) << first;
  EXPECT_LT(pc, pb) << "the 32-bit-only driver after the 64-bit ones:\n" << first;
  EXPECT_EQ(first.find("}  e2e C both\n", pc + 1), std::string::npos) << "one device for both views:\n" << first;
  ASSERT_FALSE(moving_in_64.empty());
  EXPECT_EQ(line_of(first, "e2e Moving"), moving_in_64) << first;
}

// A component folder with lowpath.dll and ASIOserv64.exe only: the 64-bit
// drivers are listed as before, and one line says why no 32-bit one is.
TEST(OnlyTheSixtyFourBitWorker, ListsItsDriversAndOneLineSaysWhyNoOthers) {
  std::string missing = e2e::missing_pieces();
  if (!missing.empty())
    GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  TempFolder folder("only64");
  const std::wstring bin = twhost::executable_directory();
  for (const wchar_t* file : {L"lowpath.dll", L"ASIOserv64.exe"})
    ASSERT_TRUE(CopyFileW((bin + file).c_str(), twhost::wide(folder.file(twhost::utf8(file))).c_str(), FALSE));
  Profile profile("e2e Only 64", "{6C1F0D10-0003-4E2E-9A3B-000000000001}", {"Channels=2"});
  // A 32-bit driver, whose worker is missing (a view without one starts none).
  lowpath_test::DriverKey key32(KEY_WOW64_32KEY);
  e2e::Run r = e2e::run("twhost.exe",
                        {"--component", folder.file("lowpath.dll"), "--config", folder.file("twhost.cfg"), "devices"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("}  e2e Only 64"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("32-bit ASIO driver enumeration failure: Could not start the worker process - "),
            std::string::npos)
      << r.out;
  size_t failures = 0;
  for (size_t at = r.out.find("enumeration failure"); at != std::string::npos;
       at = r.out.find("enumeration failure", at + 1))
    ++failures;
  EXPECT_EQ(failures, 1u) << r.out;
}

// A component folder with lowpath.dll and ASIOserv.exe only: the 32-bit
// drivers are listed and play, one line says why no 64-bit one is, and a
// 64-bit device opened by the id a player kept says what is wrong.
TEST(OnlyTheThirtyTwoBitWorker, PlaysItsDriversAndOpeningAnotherSaysTheWorkerCannotStart) {
  std::string missing = e2e::missing_pieces(e2e::kWorkerBitnesses[1]);
  if (!missing.empty())
    GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  TempFolder folder("only32");
  const std::wstring bin = twhost::executable_directory();
  for (const wchar_t* file : {L"lowpath.dll", L"ASIOserv.exe"})
    ASSERT_TRUE(CopyFileW((bin + file).c_str(), twhost::wide(folder.file(twhost::utf8(file))).c_str(), FALSE));
  Profile only32("e2e Only 32", "{6C1F0D10-0003-4E2E-9A3B-000000000020}",
                 {"Channels=2", "ClockSpeed=8", "CaptureFolder=" + folder.path()}, "32");
  Profile gone64("e2e Gone 64", "{6C1F0D10-0003-4E2E-9A3B-000000000021}", {"Channels=2"}, "64");
  // The id the player kept from a run with the whole install.
  e2e::Run whole = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "devices"});
  size_t at = whole.out.find("}  e2e Gone 64");
  ASSERT_NE(at, std::string::npos) << whole.out;
  Guid gone_id{};
  ASSERT_TRUE(twhost::parse_guid(whole.out.substr(at - 37, 38), gone_id)) << whole.out;

  const std::vector<std::string> only32_install = {"--component", folder.file("lowpath.dll"), "--config",
                                                   folder.file("twhost.cfg")};
  std::vector<std::string> args = only32_install;
  args.insert(args.end(), {"devices"});
  e2e::Run listed = e2e::run("twhost.exe", args);
  ASSERT_EQ(listed.exit_code, 0u) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("}  e2e Only 32"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("}  e2e Gone 64"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("ASIO driver enumeration failure: Could not start the worker process - "),
            std::string::npos)
      << listed.out;
  e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(4410, 2, 16));
  args = only32_install;
  args.insert(args.end(), {"play", folder.file("in.wav"), "--device", "e2e Only 32", "--quiet"});
  e2e::Run played = e2e::run("twhost.exe", args);
  EXPECT_EQ(played.exit_code, 0u) << played.out << played.err;
  EXPECT_EQ(e2e::captures(folder).size(), 1u);

  twhost::StandardHost host(false);
  twhost::LoadedComponent component(twhost::wide(folder.file("lowpath.dll")), host.registry);
  ServiceBase* s = nullptr;
  component.factory(tw_guids::output_entry_class)->create(&s);
  OutputEntry& entry = *static_cast<OutputEntry*>(s);
  std::string message;
  try {
    twhost::OutputRef output(entry, gone_id, 0.5);
    ADD_FAILURE() << "the device opened";
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Could not start the worker process - ", 0), 0u) << message;
}

}  // namespace
