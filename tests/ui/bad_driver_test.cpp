// Drivers that crash, hang or refuse to start next to good ones, as the page
// and the editor of the real lowpath.dll see them through the real worker:
// the good drivers keep their channels, and a control panel that cannot be
// had says why in the host's information popup.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/virtual/registry.h"
#include "page_driving.h"

namespace {

using page_driving::kEditorTitle;
using page_driving::wait_until;
namespace fs = std::filesystem;

std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

std::vector<std::wstring> list_rows(HWND list) {
  std::vector<std::wstring> out;
  for (int i = 0; i < ListView_GetItemCount(list); ++i) {
    wchar_t text[256] = {};
    ListView_GetItemText(list, i, 0, text, 256);
    out.push_back(text);
  }
  return out;
}

bool contains(const std::vector<std::wstring>& rows, const std::string& name) {
  for (const std::wstring& r : rows)
    if (r == wide(name)) return true;
  return false;
}

class BadDriverTest : public ::testing::Test, protected page_driving::HostedPage {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = fs::path(temp) / ("lowpath-bad-driver-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    close_page();
    profiles_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A profile of its own name; channels 0 gives the driver's default.
  std::string add_profile(const std::string& label, vasio::ProfileValues values, vasio::View view = vasio::View::x64) {
    std::string name = "Lowpath " + label + " " + std::to_string(GetCurrentProcessId());
    GUID clsid;
    CoCreateGuid(&clsid);
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    values.push_back({"Description", name});
    values.push_back({"CaptureFolder", folder_.string()});
    profiles_.emplace_back(name, std::string(text, text + wcslen(text)), values, view);
    return name;
  }

  void open() { open_page(twhost::executable_directory() + L"lowpath.dll"); }

  std::vector<std::string> console_lines() const { return host_->console.lines(); }
  bool console_mentions(const std::string& text) const {
    for (const std::string& line : console_lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> popups() const {
    std::vector<std::string> texts;
    for (const auto& p : host_->popup.popups()) texts.push_back(p.text);
    return texts;
  }

  // Double-clicks the page's driver row with this name and waits for the
  // exchange to be over; answers the popups it caused.
  std::vector<std::string> double_click_driver(const std::string& name) {
    HWND list = item(1005);
    std::vector<std::wstring> rows = list_rows(list);
    int row = -1;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == wide(name)) row = static_cast<int>(i);
    EXPECT_GE(row, 0) << name << " is not on the page";
    size_t before = popups().size();
    page_driving::click_row(list, row, true);
    // Long enough for a reply that is late (2 s) and a relaunch.
    wait_until([&] { return popups().size() > before; }, 5000);
    std::vector<std::string> all = popups();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  std::string control_panel_log() const {
    std::ifstream in(folder_ / "controlpanel.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
  std::deque<vasio::ScopedProfile> profiles_;
};

// The driver box of the open editor, with the channel rows of each driver.
struct EditorView {
  std::vector<std::wstring> drivers;
  std::vector<int> channel_rows;
};

EditorView read_editor(HWND editor) {
  EditorView view;
  HWND box = GetDlgItem(editor, 1004);
  int n = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    view.drivers.push_back(text);
    SendMessageW(box, CB_SETCURSEL, i, 0);
    SendMessageW(editor, WM_COMMAND, MAKEWPARAM(1004, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    view.channel_rows.push_back(ListView_GetItemCount(GetDlgItem(editor, 1005)));
  }
  return view;
}

int rows_of(const EditorView& view, const std::string& name) {
  for (size_t i = 0; i < view.drivers.size(); ++i)
    if (view.drivers[i] == wide(name)) return view.channel_rows[i];
  return -1;
}

TEST_F(BadDriverTest, EditorListsTheGoodDriversNextToOneThatCrashesOrHangs) {
  // Two hanging drivers cost what one costs: their workers run side by side.
  // So do those of both views.
  struct Row {
    const char* fault;
    vasio::ProfileValues values;
    int bad_drivers;
    bool second_32bit;
  } rows[] = {
      {"crashes", {{"CrashIn", "init"}}, 1, false},
      {"hangs", {{"HangIn", "init"}}, 2, false},
      {"hangs, in both views", {{"HangIn", "init"}}, 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fault);
    if (r.second_32bit && !page_driving::thirty_two_bit_pieces()) continue;
    std::string good_two = add_profile("Good Two", {{"Channels", "2"}});
    std::vector<std::string> bad;
    for (int k = 0; k < r.bad_drivers; ++k)
      bad.push_back(add_profile(std::string("Driver That ") + r.fault + " " + std::to_string(k), r.values,
                                k == 1 && r.second_32bit ? vasio::View::x86 : vasio::View::x64));
    std::string good_six = add_profile("Good Six", {{"Channels", "6"}});
    open();
    std::vector<std::wstring> page_rows = list_rows(item(1005));
    for (const std::string& name : {good_two, good_six}) EXPECT_TRUE(contains(page_rows, name)) << name;
    for (const std::string& name : bad) EXPECT_TRUE(contains(page_rows, name)) << name;

    EditorView view;
    DWORD opened_ms = 0;
    DWORD clicked = GetTickCount();
    with_editor(1002, [&](DWORD ui) {
      HWND editor = nullptr;
      // The fallback after a hung worker waits for two deadlines.
      wait_until([&] { return (editor = page_driving::find_window(ui, kEditorTitle)) != nullptr; }, 50000);
      opened_ms = GetTickCount() - clicked;
      if (!editor) {
        HWND box = page_driving::find_window(ui, L"Information", L"#32770");
        ADD_FAILURE() << (box ? "\"No ASIO drivers found.\" instead of the editor" : "no editor");
        if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
        user_done();
        return;
      }
      view = read_editor(editor);
      PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
      wait_until([&] { return !IsWindow(editor); });
      user_done();
    });
    printf("%d driver(s) that %s: the editor opened %lu ms after \"Add New\"\n", r.bad_drivers, r.fault,
           static_cast<unsigned long>(opened_ms));
    EXPECT_EQ(rows_of(view, good_two), 2);
    EXPECT_EQ(rows_of(view, good_six), 6);
    for (const std::string& name : bad) {
      EXPECT_EQ(rows_of(view, name), 0) << name << " is listed, without channels";
      EXPECT_TRUE(console_mentions("listing \"" + name + "\" without channels")) << "no console line names " << name;
    }
    EXPECT_TRUE(popups().empty());
    // The page starts a worker only for a control panel.
    EXPECT_TRUE(wait_until([] { return page_driving::worker_processes().empty(); }))
        << "workers of the listing outlived it";
    close_page();
    profiles_.clear();
  }
}

TEST_F(BadDriverTest, ControlPanelFailuresShowTheirReasonInThePopup) {
  std::string good = add_profile("Panel Good", {{"Channels", "2"}});
  std::string refusing = add_profile("Panel Refusing", {{"FailInit", "the interface is not connected"}});
  std::string crashing = add_profile("Panel Crashing", {{"CrashIn", "controlPanel"}});
  open();

  EXPECT_TRUE(double_click_driver(good).empty());
  EXPECT_TRUE(wait_until([&] { return control_panel_log().find("controlPanel " + good) != std::string::npos; }))
      << "the good driver's panel was not opened";

  std::vector<std::string> shown = double_click_driver(refusing);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("the interface is not connected"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find(refusing), std::string::npos) << shown[0];

  shown = double_click_driver(crashing);
  ASSERT_EQ(shown.size(), 1u);
  // The text callers match, and whose worker it was.
  EXPECT_EQ(shown[0], "The process receiving or sending data has terminated (ASIOserv64.exe, the worker of the ASIO "
                      "driver \"" + crashing + "\", ended in the driver's controlPanel)");

  // The page's worker is relaunched for the next request.
  EXPECT_TRUE(double_click_driver(good).empty());
  EXPECT_TRUE(wait_until([&] {
    std::string log = control_panel_log();
    return log.find("controlPanel " + good) != log.rfind("controlPanel " + good);
  })) << "the good driver's panel was not opened again";

  // The editor's "Configure" reports the same way.
  with_editor(1002, [&](DWORD ui) {
    HWND editor = page_driving::wait_window(ui, kEditorTitle);
    if (editor) {
      HWND box = GetDlgItem(editor, 1004);
      LRESULT index = SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(wide(refusing).c_str()));
      EXPECT_NE(index, CB_ERR);
      SendMessageW(box, CB_SETCURSEL, index, 0);
      size_t before = popups().size();
      PostMessageW(editor, WM_COMMAND, MAKEWPARAM(1006, BN_CLICKED), 0);
      EXPECT_TRUE(wait_until([&] { return popups().size() > before; }, 5000)) << "no popup from Configure";
      PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
      wait_until([&] { return !IsWindow(editor); });
    } else {
      ADD_FAILURE() << "no editor";
    }
    user_done();
  });
  std::vector<std::string> all = popups();
  ASSERT_FALSE(all.empty());
  EXPECT_NE(all.back().find("the interface is not connected"), std::string::npos) << all.back();
}

// A driver registered only for 32-bit processes is one more driver: the page
// lists it after the 64-bit ones, the editor with its channels, and its
// control panel opens in the 32-bit worker.
TEST_F(BadDriverTest, AThirtyTwoBitDriverIsListedWithItsChannelsAndItsControlPanelOpens) {
  if (!page_driving::thirty_two_bit_pieces()) GTEST_SKIP() << "the 32-bit worker and driver are not built here";
  std::string only32 = add_profile("Only 32", {{"Channels", "6"}}, vasio::View::x86);
  std::string only64 = add_profile("Only 64", {{"Channels", "2"}});
  open();
  std::vector<std::wstring> rows = list_rows(item(1005));
  auto at = [&](const std::string& name) { return std::find(rows.begin(), rows.end(), wide(name)) - rows.begin(); };
  ASSERT_LT(at(only32), static_cast<std::ptrdiff_t>(rows.size())) << only32 << " is not on the page";
  EXPECT_LT(at(only64), at(only32)) << "the 32-bit-only driver comes after the 64-bit ones";

  EditorView view;
  with_editor(1002, [&](DWORD ui) {
    HWND editor = page_driving::wait_window(ui, kEditorTitle);
    if (editor) {
      view = read_editor(editor);
      PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
      wait_until([&] { return !IsWindow(editor); });
    } else {
      ADD_FAILURE() << "no editor";
    }
    user_done();
  });
  EXPECT_EQ(rows_of(view, only32), 6);
  EXPECT_EQ(rows_of(view, only64), 2);

  EXPECT_TRUE(double_click_driver(only32).empty());
  EXPECT_TRUE(wait_until([&] { return control_panel_log().find("controlPanel " + only32) != std::string::npos; }))
      << "the 32-bit driver's panel was not opened";
  EXPECT_EQ(page_driving::worker_processes(L"ASIOserv.exe").size(), 1u) << "the page's 32-bit worker";
  EXPECT_TRUE(console_lines().empty()) << console_lines().front();
}

}  // namespace
