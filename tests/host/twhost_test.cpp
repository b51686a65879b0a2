// twhost.exe as a user meets it, run as a process: failures that must end in
// a clear text and a clean exit code, settings files that cannot be saved,
// several hosts on one settings file, damaged settings kept aside, and the
// texts of a play session.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "component_loader.h"
#include "config_file.h"
#include "e2e_support.h"
#include "stored_mapping.h"
#include "tests/catalogue/driver_key.h"

namespace {

using e2e::Profile;
using e2e::TempFolder;
using Bytes = std::vector<uint8_t>;

const char* kClsid = "{6C1F0D10-0001-4E2E-9A3B-000000000017}";
constexpr uint32_t kIdRealtime = 1008;  // the page's realtime check box

class Twhost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = e2e::missing_pieces();
    if (!missing.empty())
      GTEST_FAIL() << "the chain is not built here (build the Windows targets first); missing: " << missing;
  }
};

Bytes file_bytes(const std::string& path) {
  Bytes b;
  if (!twhost::read_config_file(twhost::wide(path), b)) ADD_FAILURE() << "no file " << path;
  return b;
}

// Standard output and standard error into one file, in the order written, as
// a terminal shows them.
std::string run_merged(const std::vector<std::string>& args, DWORD& exit_code) {
  std::wstring dir = twhost::executable_directory();
  std::wstring path = dir + L"twhost_merged_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  std::wstring command = L"\"" + dir + L"twhost.exe\"";
  for (const std::string& a : args) command += L" \"" + twhost::wide(a) + L"\"";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = si.hStdError = out;
  PROCESS_INFORMATION pi{};
  exit_code = 0xFFFFFFFF;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 99);
      ADD_FAILURE() << "twhost did not end";
    }
    GetExitCodeProcess(pi.hProcess, &exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  std::ifstream f(path.c_str(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  f.close();
  DeleteFileW(path.c_str());
  return text;
}

// A component folder holding these files of the build beside lowpath.dll.
void copy_beside(const TempFolder& folder, std::initializer_list<const wchar_t*> files) {
  const std::wstring bin = twhost::executable_directory();
  for (const wchar_t* file : files)
    ASSERT_TRUE(CopyFileW((bin + file).c_str(), twhost::wide(folder.file(twhost::utf8(file))).c_str(), FALSE))
        << twhost::utf8(file);
}

// The page needs no worker to open: it lists what the workers there could
// list, and the console says why the others are missing.
TEST_F(Twhost, PrefsOpenWithoutTheWorkersAndListWhatTheOnesThereList) {
  std::string missing = e2e::missing_pieces(e2e::kWorkerBitnesses[1]);
  if (!missing.empty()) GTEST_FAIL() << "the 32-bit pieces are not built here; missing: " << missing;
  Profile only32("twhost Only 32", "{6C1F0D10-0001-4E2E-9A3B-000000000032}", {"Channels=2"}, "32");
  // A 64-bit driver too, whose worker is missing (a view without one starts none).
  lowpath_test::DriverKey key64(KEY_WOW64_64KEY);
  struct Row {
    const char* what;
    std::initializer_list<const wchar_t*> files;
    const char* listed;  // the driver list's row
  } rows[] = {
      {"no worker", {L"lowpath.dll"}, "No ASIO drivers found."},
      {"only the 32-bit worker", {L"lowpath.dll", L"ASIOserv.exe"}, "twhost Only 32 (32-bit)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder("noworker");
    copy_beside(folder, row.files);
    e2e::Run r = e2e::run("twhost.exe",
                          {"--component", folder.file("lowpath.dll"), "--config", folder.file("twhost.cfg"), "prefs",
                           "--script", "list=1005;cancel"},
                          60000);
    EXPECT_EQ(r.exit_code, 1u) << "closed by Cancel\n" << r.out << r.err;
    std::erase(r.out, '\r');
    EXPECT_NE(r.out.find("list 1005: 1 rows\n  " + std::string(row.listed) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ASIO driver enumeration failure: Could not start the worker process - "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("twhost: "), std::string::npos) << r.err;
  }
}

// What a wrong command line gets: one line saying what is wrong, then the
// usage, exit 2, and nothing loaded or listed.
TEST_F(Twhost, AWrongCommandLineSaysWhatIsWrongThenTheUsage) {
  TempFolder folder("cmdline");
  const std::string config = folder.file("twhost.cfg");
  const std::string wav = folder.file("in.wav");
  struct Row {
    std::vector<std::string> args;
    std::string says;
  } rows[] = {
      {{}, "no COMMAND given"},
      {{"bogus"}, "unknown command \"bogus\""},
      {{"devices", "extra"}, "devices takes no arguments, not \"extra\""},
      {{"about", "--quiet"}, "about takes no arguments, not \"--quiet\""},
      {{"config", "x"}, "config takes no arguments, not \"x\""},
      {{"devices", "--config"}, "--config needs a value (PATH)"},
      {{"devices", "--component"}, "--component needs a value (PATH)"},
      {{"play", wav, "--device", "D", "--volume", "20"}, "--volume takes -100 to 0 dB"},
      {{"play", wav, "--device", "D", "--volume", "-101"}, "--volume takes -100 to 0 dB"},
      {{"play", wav, "--device", "D", "--script", "t=1 volume 6"}, "the event \"t=1 volume 6\" takes -100 to 0 dB"},
      {{"play", wav, "--device", "D", "--volume"}, "--volume needs a value"},
      {{"play", wav, "--device", "D", "--loud"}, "unknown option --loud"},
      {{"prefs", "--script"}, "--script needs a value"},
      {{"prefs", "--wide"}, "unknown prefs option --wide"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    // The settings file first, so that none of the user's own is touched.
    if (row.args.empty() || row.args.back() != "--config") args.insert(args.begin(), {"--config", config});
    SCOPED_TRACE(row.says);
    e2e::Run r = e2e::run("twhost.exe", args);
    std::erase(r.err, '\r');
    EXPECT_EQ(r.exit_code, 2u) << r.err;
    EXPECT_EQ(r.err.rfind("twhost: " + row.says + "\nusage: twhost ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << "the component was loaded";
    EXPECT_EQ(GetFileAttributesW(twhost::wide(config).c_str()), INVALID_FILE_ATTRIBUTES) << "settings were saved";
  }
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    e2e::Run r = e2e::run("twhost.exe", {help});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out.rfind("usage: twhost ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("play FILE --device NAME|ID"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Twhost, SettingsThatCannotBeSavedAreAWarningAndThePreferencesWindowStaysOpen) {
  TempFolder folder("nosave");
  Profile profile("twhost NoSave", kClsid, {"Channels=2", "ClockSpeed=8", "CaptureFolder=" + folder.path()});
  // A file where the settings' folder would be: nothing can be saved there.
  std::ofstream(twhost::wide(folder.file("blocked")).c_str()) << "a file, not a folder";
  const std::string config = folder.file("blocked") + "\\lowpath.cfg";
  e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(4410, 2, 16));

  e2e::Run played = e2e::run(
      "twhost.exe", {"--config", config, "play", folder.file("in.wav"), "--device", profile.name(), "--quiet"});
  EXPECT_EQ(played.exit_code, 0u) << played.err;
  EXPECT_NE(played.err.find("twhost: warning: the settings could not be saved: "), std::string::npos) << played.err;
  EXPECT_EQ(e2e::captures(folder).size(), 1u);

  const std::string tick = "click=" + std::to_string(kIdRealtime);
  const std::string checked = "checked=" + std::to_string(kIdRealtime);
  for (const char* button : {"apply", "ok"}) {
    SCOPED_TRACE(button);
    e2e::Run p = e2e::run(
        "twhost.exe", {"--config", config, "prefs", "--script", tick + ";" + button + ";" + checked + ";status;cancel"},
        60000);
    EXPECT_EQ(p.exit_code, 1u) << "closed by Cancel\n" << p.out << p.err;
    EXPECT_NE(p.err.find("twhost: warning: the settings could not be saved: "), std::string::npos) << p.err;
    // Steps after the failed save still ran: the window stayed open, and says why.
    EXPECT_NE(p.out.find("check box 1008: checked"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("status: The settings apply now but could not be saved: "), std::string::npos) << p.out;
  }
}

TEST_F(Twhost, EightHostsAtOnceOnOneSettingsFileAllSaveAndTheFileStaysWhole) {
  TempFolder folder("eight");
  const std::string config = folder.file("twhost.cfg");
  const Guid driver{0x17171717, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, device{0x17, 1, 2, {3, 3, 3, 3, 3, 3, 3, 3}};
  twhost::write_config_file(twhost::wide(config),
                            e2e::mapping_configuration(driver, "Some card", "Kept", device, {1, 0}));
  ASSERT_EQ(e2e::run("twhost.exe", {"--config", config, "about"}).exit_code, 0u);
  const Bytes saved = file_bytes(config);  // the component's own form of those settings

  for (int round = 0; round < 3; ++round) {
    std::vector<e2e::Run> runs(8);
    std::vector<std::thread> hosts;
    for (e2e::Run& r : runs)
      hosts.emplace_back([&r, &config] { r = e2e::run("twhost.exe", {"--config", config, "about"}, 60000); });
    for (std::thread& t : hosts) t.join();
    for (const e2e::Run& r : runs) {
      EXPECT_EQ(r.exit_code, 0u) << r.err;
      EXPECT_EQ(r.err.find("could not be saved"), std::string::npos) << r.err;
    }
    EXPECT_EQ(file_bytes(config), saved) << "round " << round;
  }
  WIN32_FIND_DATAW d;
  HANDLE left = FindFirstFileW(twhost::wide(folder.file("*.tmp")).c_str(), &d);
  EXPECT_EQ(left, INVALID_HANDLE_VALUE) << "a temporary file was left behind";
  if (left != INVALID_HANDLE_VALUE) FindClose(left);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(Twhost, ADamagedSettingsFileIsKeptAsideBeforeItIsSavedOver) {
  const Guid driver{0x17171717, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, device{0x17, 1, 2, {3, 3, 3, 3, 3, 3, 3, 3}};
  const Bytes whole = e2e::mapping_configuration(driver, "Some card", "My mapping", device, {1, 0});
  // Record GUID and length (20 bytes), then the mapping count, the driver GUID
  // and the driver name's length.
  Bytes huge_count = whole, huge_name = whole, stray = whole;
  put32(huge_count, 20, 0x7FFFFFFF);
  put32(huge_name, 20 + 4 + 16, 0x7FFFFFFF);
  stray.insert(stray.end(), {0xDE, 0xAD, 0x00});
  struct Row {
    const char* what;
    Bytes bytes;
    const char* reason;
  } rows[] = {
      {"mapping count 0x7FFFFFFF", huge_count, "skipped"},
      {"driver name length 0x7FFFFFFF", huge_name, "skipped"},
      {"3 stray bytes at the end", stray, "3 stray bytes at the end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder("damaged");
    const std::string config = folder.file("twhost.cfg");
    twhost::write_config_file(twhost::wide(config), row.bytes);
    e2e::Run r = e2e::run("twhost.exe", {"--config", config, "devices"});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept as " + config + ".damaged"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(config + ".damaged"), row.bytes);
    // What was saved after it is whole again.
    std::string error;
    twhost::list_records(file_bytes(config), error);
    EXPECT_EQ(error, "");
  }
}

TEST_F(Twhost, PlaySessionTextsAreTrue) {
  TempFolder folder("texts");
  // The driver asks for a reset mid-play, so the worker writes a line of its
  // own; at real time, so the progress line is out by then.
  Profile profile("twhost Texts", kClsid, {"Channels=2", "ResetAfterBuffers=20", "CaptureFolder=" + folder.path()});
  e2e::write_wav(folder.file("in.wav"), twhost::wav_format(44100, 2, 16), e2e::signal(22050, 2, 16));
  std::string upper = profile.name();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });

  DWORD code = 0;
  // With the progress line, and the device named in another case.
  std::string text = run_merged({"--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"), "--device",
                                 upper, "--script", "t=5 flush"},
                                code);
  EXPECT_EQ(code, 0u) << text;
  EXPECT_NE(text.find("event t=5 flush not reached: the session ended at 0.500000 s"), std::string::npos) << text;
  EXPECT_NE(text.find(" s, of which the drain at the end "), std::string::npos) << text;
  // Every line that is not the progress line starts on a line of its own.
  for (const char* start : {"ASIOserv64: driver reset", "event ", "played "}) {
    size_t at = text.find(start);
    EXPECT_NE(at, std::string::npos) << start << " is missing:\n" << text;
    if (at != std::string::npos && at > 0) {
      EXPECT_EQ(text[at - 1], '\n') << start << " follows:\n" << text.substr(0, at);
    }
  }

  e2e::Run zero = e2e::run("twhost.exe", {"--config", folder.file("twhost.cfg"), "play", folder.file("in.wav"),
                                          "--device", profile.name(), "--buffer", "0"});
  EXPECT_EQ(zero.exit_code, 2u);
  EXPECT_NE(zero.err.find("--buffer takes more than 0 and at most 60 seconds"), std::string::npos) << zero.err;
}

}  // namespace
