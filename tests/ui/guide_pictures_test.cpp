// The user guide's pictures: the host's preferences window, the channel
// mapping editor and its channel menu of the real lowpath.dll with the real
// worker, showing the drivers the release ships, registered as the virtual
// driver registers them. Each picture names the drivers it shows in a text of
// its own, which the release's check compares with the drivers it documents.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/virtual/registry.h"
#include "page_driving.h"
#include "screen_pixels.h"

namespace {

using page_driving::kEditorTitle;
using page_driving::wait_until;
using page_driving::wait_window;
using page_driving::window_text;
namespace fs = std::filesystem;

using page_driving::kReading;
using page_driving::list_rows;
using page_driving::wide;
constexpr char kEightChannels[] = "Lowpath Virtual ASIO 8ch";

// A picture of the windows, with the drivers it shows.
void picture(std::initializer_list<HWND> windows, const wchar_t* name, const std::vector<std::wstring>& drivers) {
  ASSERT_TRUE(screen::save_screenshot(windows, name)) << twhost::utf8(name);
  std::string shown;
  for (const std::wstring& d : drivers) shown += (shown.empty() ? "" : "\n") + twhost::utf8(d);
  EXPECT_TRUE(screen::add_png_text(screen::screenshot_path(name), "Drivers", shown)) << twhost::utf8(name);
}

class GuidePictures : public ::testing::Test, protected page_driving::HostedPage {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = fs::path(temp) / ("lowpath-guide-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder_);
    // The shipped drivers under their own names and values, in keys and
    // classes of the test's own, capturing into a folder of its own.
    int k = 0;
    for (vasio::DefaultProfile p : vasio::default_profiles()) {
      for (auto& value : p.values)
        if (value.first == "CaptureFolder") value.second = folder_.string();
      p.values.push_back({"Description", p.name});
      shipped_.push_back(wide(p.name));
      GUID clsid;
      CoCreateGuid(&clsid);
      wchar_t text[40];
      StringFromGUID2(clsid, text, 40);
      profiles_.emplace_back("Lowpath Guide Test " + std::to_string(GetCurrentProcessId()) + " " + std::to_string(++k),
                             std::string(text, text + wcslen(text)), p.values);
    }
  }
  void TearDown() override {
    profiles_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
  std::vector<std::wstring> shipped_;
  std::deque<vasio::ScopedProfile> profiles_;
};

TEST_F(GuidePictures, ThePreferencesWindowTheEditorAndTheChannelMenu) {
  in_prefs_window(twhost::executable_directory() + L"lowpath.dll", [&](DWORD ui, HWND prefs) {
    HWND page = FindWindowExW(prefs, nullptr, L"#32770", nullptr);
    ASSERT_TRUE(page);
    ASSERT_TRUE(wait_until([&] { return window_text(GetDlgItem(page, 1009)) != kReading; }, 20000));
    ASSERT_EQ(list_rows(GetDlgItem(page, 1005)), shipped_)
        << "the pictures would show other drivers than the release's: remove the others from this Wine prefix";

    PostMessageW(GetDlgItem(page, 1002), BM_CLICK, 0, 0);
    HWND editor = wait_window(ui, kEditorTitle);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(wait_until([&] { return window_text(GetDlgItem(editor, 1007)) != kReading; }, 20000));
    HWND box = GetDlgItem(editor, 1004);
    SendMessageW(box, CB_SETCURSEL,
                 SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(wide(kEightChannels).c_str())),
                 0);
    SendMessageW(editor, WM_COMMAND, MAKEWPARAM(1004, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    HWND channels = GetDlgItem(editor, 1005);
    ASSERT_EQ(ListView_GetItemCount(channels), 8);
    EXPECT_EQ(window_text(GetDlgItem(editor, 1003)), wide(std::string(kEightChannels) + " - my channel mapping"));
    const std::vector<std::wstring> in_editor{wide(kEightChannels)};
    picture({editor}, L"channel_mapping_editor", in_editor);

    // The menu opens where the mouse is: on the row, as a user sees it.
    RECT r{LVIR_BOUNDS};
    SendMessageW(channels, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    POINT at{r.left + 8, (r.top + r.bottom) / 2};
    ClientToScreen(channels, &at);
    SetCursorPos(at.x, at.y);
    page_driving::click_row(channels, 2);
    HWND menu = wait_window(ui, nullptr, L"#32768");
    ASSERT_TRUE(menu);
    picture({editor, menu}, L"test_signal_menu", in_editor);
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    wait_until([&] { return !IsWindowVisible(menu); });

    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(editor); }));
    // A driver selected, so that its buffer size and its state show.
    page_driving::click_row(GetDlgItem(page, 1005), 0);
    EXPECT_TRUE(wait_until([&] { return !window_text(GetDlgItem(page, 1022)).empty(); }, 20000))
        << "no state of the selected driver";
    picture({prefs}, L"host_preferences_window", list_rows(GetDlgItem(page, 1005)));
  });
}

}  // namespace
