// The editor's test signal heard for real: the page of the real lowpath.dll
// starts the real worker, which plays into a virtual driver profile of four
// channels; the driver's captures show what reached each output.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corekit/win/handle.h"
#include "drivers/virtual/capture_file.h"
#include "drivers/virtual/registry.h"
#include "page_driving.h"

namespace {

using page_driving::kEditorTitle;
using page_driving::wait_until;
using page_driving::wait_window;
namespace fs = std::filesystem;

constexpr double kTestSignalGain = 0.17782794;  // the editor's -15 dB
// The driver's name in the editor; the profile's key is this run's own.
constexpr char kShownName[] = "Lowpath Signal Test";
constexpr int kPlayTestSignal = 0;  // its place in the channel menu

// A worker process seen to start, and how long it has lived since.
class Worker {
 public:
  explicit Worker(DWORD id)
      : handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)), seen_(GetTickCount()) {}
  bool running() const { return WaitForSingleObject(handle_.get(), 0) == WAIT_TIMEOUT; }
  // Milliseconds from its start to its end, or nothing when it outlives ms.
  std::optional<DWORD> lifetime_within(DWORD ms) const {
    DWORD left = ms - std::min(ms, since_seen());
    if (WaitForSingleObject(handle_.get(), left) != WAIT_OBJECT_0) return std::nullopt;
    return since_seen();
  }
  DWORD since_seen() const { return GetTickCount() - seen_; }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  corekit::win::unique_handle handle_;
  DWORD seen_;
};

struct SignalWorker {
  const char* name;
  vasio::View view;
  const wchar_t* executable;
};
const SignalWorker kSignalWorkers[] = {{"x64", vasio::View::x64, L"ASIOserv64.exe"},
                                       {"x86", vasio::View::x86, L"ASIOserv.exe"}};
void PrintTo(const SignalWorker& w, std::ostream* out) {
  *out << w.name;
}

// Each test against a profile of each bitness: the signal plays through the
// worker that can load the driver.
class TestSignalHeard : public ::testing::TestWithParam<SignalWorker>, protected page_driving::HostedPage {
 protected:
  void SetUp() override {
    if (GetParam().view == vasio::View::x86 && !page_driving::thirty_two_bit_pieces())
      GTEST_SKIP() << "the 32-bit worker and driver are not built here";
    name_ = "Lowpath Signal Test " + std::to_string(GetCurrentProcessId());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = fs::path(temp) / ("lowpath-signal-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    GUID clsid;
    CoCreateGuid(&clsid);
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    profile_.emplace(
        name_, std::string(text, text + wcslen(text)),
        vasio::ProfileValues{{"Channels", "4"}, {"CaptureFolder", folder_.string()}, {"Description", kShownName}},
        GetParam().view);
    open_page(twhost::executable_directory() + L"lowpath.dll");
  }
  void TearDown() override {
    close_page();
    profile_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Opens "Add New" on the test profile, then user() plays the open editor.
  void in_editor(const std::function<void(DWORD ui, HWND editor, HWND channels)>& user) {
    with_editor(1002, [&](DWORD ui) {
      HWND editor = page_driving::wait_editor(ui);
      if (editor) {
        HWND box = GetDlgItem(editor, 1004);
        std::wstring wide(kShownName, kShownName + strlen(kShownName));
        LRESULT index =
            SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide.c_str()));
        // The box marks a driver of the 32-bit worker, as the page does.
        if (index == CB_ERR) {
          wide += L" (32-bit)";
          index =
              SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide.c_str()));
        }
        EXPECT_NE(index, CB_ERR) << "the profile is not in the driver box";
        EXPECT_EQ(SendMessageW(box, CB_FINDSTRINGEXACT, index, reinterpret_cast<LPARAM>(wide.c_str())), index)
            << "another driver is named " << kShownName << ": a profile an earlier test left behind?";
        SendMessageW(box, CB_SETCURSEL, index, 0);
        SendMessageW(editor, WM_COMMAND, MAKEWPARAM(1004, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
        HWND channels = GetDlgItem(editor, 1005);
        // Each driver is shown once it is read.
        EXPECT_TRUE(wait_until([&] { return ListView_GetItemCount(channels) == 4; }, 20000))
            << ListView_GetItemCount(channels) << " channel rows";
        user(ui, editor, channels);
        PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
        wait_until([&] { return !IsWindow(editor); });
      } else {
        ADD_FAILURE() << "no editor";
      }
      user_done();
    });
  }

  // Plays the test signal on a row and answers the worker that started for it.
  std::optional<DWORD> play_on_row(DWORD ui, HWND channels, int row) {
    std::vector<DWORD> before = page_driving::worker_processes();
    // The menu opens where the mouse is: on the row, as a user sees it.
    RECT r{LVIR_BOUNDS};
    SendMessageW(channels, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    POINT at{r.left + 8, (r.top + r.bottom) / 2};
    ClientToScreen(channels, &at);
    SetCursorPos(at.x, at.y);
    page_driving::click_row(channels, row);
    page_driving::choose_menu_entry(ui, kPlayTestSignal);
    std::optional<DWORD> started;
    wait_until([&] {
      for (DWORD id : page_driving::worker_processes())
        if (std::find(before.begin(), before.end(), id) == before.end()) started = id;
      return started.has_value();
    });
    std::vector<DWORD> of_bitness = page_driving::worker_processes(GetParam().executable);
    if (started && std::find(of_bitness.begin(), of_bitness.end(), *started) == of_bitness.end())
      ADD_FAILURE() << "the test signal's worker is not " << twhost::utf8(GetParam().executable);
    return started;
  }

  // Until the newest capture holds this much (the driver brings its size up
  // to date about once a second while it plays): waited for, not slept for.
  bool wait_for_captured(double seconds) const {
    return wait_until(
        [&] {
          std::vector<fs::path> files = capture_files();
          if (files.empty()) return false;
          try {
            vasio::Capture c = vasio::read_capture(files.back());
            return static_cast<double>(c.frames()) >= seconds * c.rate;
          } catch (const std::exception&) {
            return false;  // not yet readable
          }
        },
        30000);
  }

  std::vector<fs::path> capture_files() const {
    std::vector<fs::path> files;
    for (int n = 1;; ++n) {
      char file[32];
      snprintf(file, sizeof(file), "capture-%04d.wav", n);
      if (!fs::exists(folder_ / file)) return files;
      files.push_back(folder_ / file);
    }
  }

  std::string name_;
  fs::path folder_;
  std::optional<vasio::ScopedProfile> profile_;
};

// The whole tone on one driver channel at the editor's gain, silence elsewhere.
void expect_tone_only_on(const fs::path& file, size_t channel) {
  SCOPED_TRACE(file.string());
  vasio::Capture capture = vasio::read_capture(file);
  ASSERT_EQ(capture.channels(), 4u);
  for (size_t k = 0; k < capture.channels(); ++k) {
    double peak = 0;
    size_t sounding = 0;
    for (double v : vasio::channel_doubles(capture, k)) {
      peak = std::max(peak, std::fabs(v));
      sounding += v != 0;
    }
    if (k != channel) {
      EXPECT_EQ(peak, 0.0) << "driver channel " << k << " is not silent";
      continue;
    }
    EXPECT_NEAR(peak, kTestSignalGain, 0.002) << "driver channel " << k;
    // The worker's tone lasts half a second; most of it must have been heard.
    EXPECT_GT(sounding, capture.rate * 4 / 10) << "driver channel " << k << ": " << sounding << " sounding frames";
  }
}

TEST_P(TestSignalHeard, PlaysOnItsChannelOnlyUntilTheTimerEndsIt) {
  in_editor([&](DWORD ui, HWND, HWND channels) {
    std::optional<DWORD> id = play_on_row(ui, channels, 2);
    ASSERT_TRUE(id) << "no worker started for the test signal";
    Worker worker(*id);
    ASSERT_TRUE(worker);
    Sleep(1000);
    EXPECT_TRUE(worker.running()) << "ended after " << worker.since_seen() << " ms";
    std::optional<DWORD> lived = worker.lifetime_within(8000);
    ASSERT_TRUE(lived) << "the test signal's worker still runs after 8 s";
    printf("test signal worker: ended %lu ms after it started (timer 3000 ms)\n", static_cast<unsigned long>(*lived));
  });
  std::vector<fs::path> files = capture_files();
  ASSERT_EQ(files.size(), 1u);
  expect_tone_only_on(files[0], 2);
}

TEST_P(TestSignalHeard, ASecondSignalEndsTheFirstWorker) {
  in_editor([&](DWORD ui, HWND, HWND channels) {
    std::optional<DWORD> first_id = play_on_row(ui, channels, 2);
    ASSERT_TRUE(first_id);
    Worker first(*first_id);
    ASSERT_TRUE(wait_for_captured(0.6)) << "the first tone did not play out";
    ASSERT_TRUE(first.running()) << "ended after " << first.since_seen() << " ms";
    std::optional<DWORD> second_id = play_on_row(ui, channels, 1);
    ASSERT_TRUE(second_id);
    Worker second(*second_id);
    EXPECT_FALSE(first.running()) << "two test signals play at once";
    printf("first test signal worker: gone when the second started, %lu ms after its own start\n",
           static_cast<unsigned long>(first.since_seen()));
    EXPECT_TRUE(second.lifetime_within(8000)) << "the second test signal's worker still runs after 8 s";
  });
  std::vector<fs::path> files = capture_files();
  ASSERT_EQ(files.size(), 2u);
  expect_tone_only_on(files[0], 2);
  expect_tone_only_on(files[1], 1);
}

INSTANTIATE_TEST_SUITE_P(Workers, TestSignalHeard, ::testing::ValuesIn(kSignalWorkers),
                         [](const ::testing::TestParamInfo<SignalWorker>& info) { return info.param.name; });

}  // namespace
