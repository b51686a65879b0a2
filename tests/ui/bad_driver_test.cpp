// Drivers that crash, hang or refuse to start next to good ones, as the page
// and the editor of the real lowpath.dll see them through the real worker:
// both open while the drivers are read and then say why a driver does not
// work, the good drivers keep their channels, and a control panel that cannot
// be had says why in the host's information popup.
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

#include "config_file.h"
#include "drivers/virtual/capture_file.h"
#include "drivers/virtual/registry.h"
#include "memory_streams.h"
#include "page_driving.h"
#include "screen_pixels.h"

namespace {

using page_driving::kEditorTitle;
using page_driving::wait_until;
using page_driving::window_text;
namespace fs = std::filesystem;

using page_driving::kReading;
using page_driving::list_rows;
using page_driving::wide;

// The page's row of the driver of that name, which may carry its marks.
int row_of(const std::vector<std::wstring>& rows, const std::string& name) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == wide(name) || rows[i].rfind(wide(name + " ("), 0) == 0) return static_cast<int>(i);
  return -1;
}

bool contains(const std::vector<std::wstring>& rows, const std::string& name) {
  return row_of(rows, name) >= 0;
}

// The cursor the user sees over a window, after its thread has had the move.
HCURSOR cursor_over(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  wait_until([] { return false; }, 300);
  CURSORINFO info{sizeof(info)};
  GetCursorInfo(&info);
  return info.hCursor;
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

  // A profile of its own name, or shown under the name given.
  std::string add_profile(const std::string& label, vasio::ProfileValues values, vasio::View view = vasio::View::x64,
                          const std::string& shown = "") {
    // A name tools/remove_test_profiles.sh knows, when a killed test leaves it behind.
    std::string key = "Lowpath Bad Driver Test " + std::to_string(GetCurrentProcessId()) + " " + label;
    std::string name = shown.empty() ? key : shown;
    GUID clsid;
    CoCreateGuid(&clsid);
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    values.push_back({"Description", name});
    values.push_back({"CaptureFolder", folder_.string()});
    profiles_.emplace_back(key, std::string(text, text + wcslen(text)), values, view);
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
    int row = row_of(list_rows(list), name);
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

  // Until the page has read the drivers with their channels.
  void wait_for_page(DWORD ms = 60000) {
    EXPECT_TRUE(wait_until([&] { return window_text(item(1009)) != kReading; }, ms)) << "the page still reads";
  }

  fs::path folder_;
  std::deque<vasio::ScopedProfile> profiles_;
};

// Until the open editor has its drivers.
bool wait_for_editor(HWND editor, DWORD ms = 60000) {
  return wait_until([&] { return !IsWindow(editor) || window_text(GetDlgItem(editor, 1007)) != kReading; }, ms);
}

// Chooses the driver of that name in the open editor's box.
std::vector<std::wstring> box_rows(HWND box) {
  std::vector<std::wstring> rows;
  int n = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    rows.push_back(text);
  }
  return rows;
}

void choose_driver(HWND editor, const std::string& name) {
  HWND box = GetDlgItem(editor, 1004);
  int index = row_of(box_rows(box), name);
  EXPECT_GE(index, 0) << name << " is not in the driver box";
  SendMessageW(box, CB_SETCURSEL, index, 0);
  SendMessageW(editor, WM_COMMAND, MAKEWPARAM(1004, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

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
  int row = row_of(view.drivers, name);
  return row < 0 ? -1 : view.channel_rows[row];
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
    DWORD opened_ms = 0, read_ms = 0;
    DWORD clicked = GetTickCount();
    with_editor(1002, [&](DWORD ui) {
      HWND editor = nullptr;
      // The fallback after a hung worker waits for two deadlines.
      wait_until([&] { return (editor = page_driving::find_window(ui, kEditorTitle)) != nullptr; }, 50000);
      opened_ms = GetTickCount() - clicked;
      if (editor) {
        EXPECT_TRUE(wait_for_editor(editor)) << "the editor still reads";
        // Hanging drivers take a deadline; the editor is usable meanwhile,
        // and marks each bad driver once it is read.
        EXPECT_TRUE(wait_until(
            [&] {
              std::vector<std::wstring> listed = box_rows(GetDlgItem(editor, 1004));
              for (const std::string& name : bad) {
                int row = row_of(listed, name);
                if (row < 0 || listed[row].find(L"not working") == std::wstring::npos) return false;
              }
              return true;
            },
            60000))
            << "the bad drivers were never read";
      }
      if (!editor) {
        HWND box = page_driving::find_window(ui, L"Information", L"#32770");
        ADD_FAILURE() << (box ? "\"No ASIO drivers found.\" instead of the editor" : "no editor");
        if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
        user_done();
        return;
      }
      read_ms = GetTickCount() - clicked;
      view = read_editor(editor);
      PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
      wait_until([&] { return !IsWindow(editor); });
      user_done();
    });
    printf("%d driver(s) that %s: the editor opened %lu ms after \"Add New\", had read the drivers %lu ms after it\n",
           r.bad_drivers, r.fault, static_cast<unsigned long>(opened_ms), static_cast<unsigned long>(read_ms));
    EXPECT_EQ(rows_of(view, good_two), 2);
    EXPECT_EQ(rows_of(view, good_six), 6);
    for (const std::string& name : bad) {
      EXPECT_EQ(rows_of(view, name), 0) << name << " is listed, without channels";
      EXPECT_TRUE(console_mentions("listing \"" + name + "\" without channels")) << "no console line names " << name;
    }
    EXPECT_TRUE(popups().empty());
    wait_for_page();
    page_rows = list_rows(item(1005));
    for (size_t k = 0; k < bad.size(); ++k) {
      bool x86 = k == 1 && r.second_32bit;
      int row = row_of(page_rows, bad[k]);
      ASSERT_GE(row, 0) << bad[k];
      EXPECT_EQ(page_rows[row], wide(bad[k] + (x86 ? " (32-bit, not working)" : " (not working)")));
    }
    EXPECT_EQ(page_rows[row_of(page_rows, good_two)], wide(good_two)) << "a good driver is marked";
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
  wait_for_page();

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
  EXPECT_EQ(shown[0],
            "The process receiving or sending data has terminated (ASIOserv64.exe, the worker of the ASIO "
            "driver \"" +
                crashing + "\", ended in the driver's controlPanel)");

  // The page's worker is relaunched for the next request.
  EXPECT_TRUE(double_click_driver(good).empty());
  EXPECT_TRUE(wait_until([&] {
    std::string log = control_panel_log();
    return log.find("controlPanel " + good) != log.rfind("controlPanel " + good);
  })) << "the good driver's panel was not opened again";

  // The editor's "Configure" reports the same way.
  with_editor(1002, [&](DWORD ui) {
    HWND editor = page_driving::wait_window(ui, kEditorTitle);
    if (editor && wait_for_editor(editor)) {
      choose_driver(editor, refusing);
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

// The page and the editor open at once while a hanging driver is read, with a
// busy cursor and a line that says so, and then say why each driver that
// failed does not work: the page in a line under its driver list, the editor
// in a line under the channel list. Pictures of both for a person to look at.
TEST_F(BadDriverTest, PageAndEditorSayWhyADriverDoesNotWork) {
  const std::string hangs = "Lowpath Hangs At Open", good = "Lowpath Good",
                    crashes = "Lowpath Crashes Reading Channels", refuses = "Lowpath Will Not Start";
  add_profile("Says Why Hangs", {{"HangIn", "init"}}, vasio::View::x64, hangs);
  add_profile("Says Why Good", {{"Channels", "2"}}, vasio::View::x64, good);
  add_profile("Says Why Crashes", {{"CrashIn", "getChannels"}}, vasio::View::x64, crashes);
  add_profile("Says Why Refuses", {{"FailInit", "the interface is not connected"}}, vasio::View::x64, refuses);
  open();
  // The hanging driver holds the reading for a deadline at least.
  EXPECT_EQ(window_text(item(1009)), kReading);
  EXPECT_EQ(cursor_over(item(1005)), LoadCursorW(nullptr, IDC_APPSTARTING)) << "no busy cursor over the page";
  screen::save_screenshot(page(), L"failing_drivers_page_reading");

  const std::string refused = "The ASIO driver \"" + refuses + "\" failed to start: the interface is not connected";
  with_editor(1002, [&](DWORD ui) {
    HWND editor = page_driving::wait_window(ui, kEditorTitle);
    if (!editor) {
      ADD_FAILURE() << "no editor";
      // One that comes late must not keep the page's thread in its loop.
      if (wait_until([&] { return (editor = page_driving::find_window(ui, kEditorTitle)) != nullptr; }, 60000))
        PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
      user_done();
      return;
    }
    // While the hanging driver is read the others can be used, and a new
    // mapping starts with the first driver that works.
    HWND box = GetDlgItem(editor, 1004), status = GetDlgItem(editor, 1007);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(GetDlgItem(editor, IDOK)) != FALSE; }, 60000))
        << "OK never came";
    EXPECT_TRUE(IsWindowEnabled(box)) << "no driver can be chosen while one is read";
    std::vector<std::wstring> listed = box_rows(box);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[2], wide(hangs)) << "the good driver waited for the hanging one";
    EXPECT_EQ(SendMessageW(box, CB_GETCURSEL, 0, 0), 1) << "a broken driver is proposed";
    EXPECT_EQ(window_text(GetDlgItem(editor, 1003)), wide(good + " - my channel mapping"));
    EXPECT_EQ(ListView_GetItemCount(GetDlgItem(editor, 1005)), 2);
    EXPECT_EQ(cursor_over(GetDlgItem(editor, 1005)), LoadCursorW(nullptr, IDC_APPSTARTING)) << "not busy";
    choose_driver(editor, hangs);
    if (box_rows(box)[2] == wide(hangs)) {
      EXPECT_EQ(window_text(status), kReading);
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, IDOK))) << "OK for a driver not read yet";
    }
    choose_driver(editor, good);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(editor, IDOK)));
    // The box marks the drivers as the page does once they are read.
    const std::vector<std::wstring> marked{wide(crashes + " (not working)"), wide(good), wide(hangs + " (not working)"),
                                           wide(refuses + " (not working)")};
    EXPECT_TRUE(wait_until([&] { return box_rows(box) == marked; }, 60000)) << "the hanging driver was never read";
    EXPECT_TRUE(wait_for_editor(editor));
    struct Row {
      const std::string* driver;
      std::string line;  // what the line under the channel list starts with
      int channels;
    } rows[] = {
        {&good, "", 2},
        {&refuses, "The driver's channels could not be read: " + refused, 0},
        {&crashes, "The driver's channels could not be read: The process receiving or sending data has terminated", 0},
        {&hangs, "The driver's channels could not be read: Timeout", 0},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(*r.driver);
      choose_driver(editor, *r.driver);
      std::wstring line = window_text(GetDlgItem(editor, 1007));
      if (r.line.empty())
        EXPECT_EQ(line, L"");
      else
        EXPECT_EQ(line.substr(0, r.line.size()), wide(r.line));
      EXPECT_EQ(ListView_GetItemCount(GetDlgItem(editor, 1005)), r.channels);
      EXPECT_EQ(IsWindowEnabled(GetDlgItem(editor, IDOK)) != FALSE, r.channels > 0)
          << "OK for a driver without channels";
      // The whole reason shows, above OK and Cancel.
      RECT shown{}, needed{}, ok{};
      GetWindowRect(status, &shown);
      GetWindowRect(GetDlgItem(editor, IDOK), &ok);
      needed.right = shown.right - shown.left;
      HDC dc = GetDC(status);
      HGDIOBJ font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)));
      DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, font);
      ReleaseDC(status, dc);
      EXPECT_GE(shown.bottom - shown.top, needed.bottom) << "the reason is cut: " << twhost::utf8(line);
      EXPECT_LE(shown.bottom, ok.top) << "the reason runs under OK";
      if (r.driver == &refuses) screen::save_screenshot(editor, L"failing_drivers_editor_after");
    }
    PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
    wait_until([&] { return !IsWindow(editor); });
    user_done();
  });

  wait_for_page();
  std::vector<std::wstring> rows = list_rows(item(1005));
  EXPECT_EQ(rows, (std::vector<std::wstring>{wide(crashes + " (not working)"), wide(good),
                                             wide(hangs + " (not working)"), wide(refuses + " (not working)")}));
  // The first that does not work, until another is selected.
  std::wstring status = window_text(item(1009));
  EXPECT_EQ(status.substr(0, crashes.size() + 18), wide("\"" + crashes + "\" does not work: ")) << status;
  ListView_SetItemState(item(1005), 3, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(window_text(item(1009)), wide("\"" + refuses + "\" does not work: " + refused));
  EXPECT_NE(cursor_over(item(1005)), LoadCursorW(nullptr, IDC_APPSTARTING)) << "still busy";
  screen::save_screenshot(page(), L"failing_drivers_page_after");
  ListView_SetItemState(item(1005), 1, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(window_text(item(1009)).substr(0, crashes.size() + 2), wide("\"" + crashes + "\""))
      << "a good one selected";
}

// A driver that hangs while it is loaded for its channels keeps its worker
// stuck in the driver; the page or the editor that goes meanwhile takes that
// worker with it, within the grace period of a worker's shutdown. The player
// goes on running: the host stays.
TEST_F(BadDriverTest, NoWorkerOutlivesThePageOrTheEditorWhileADriverHangs) {
  struct Row {
    const char* closed;
    vasio::View view;
    bool editor;
  } rows[] = {
      {"the page, 64-bit", vasio::View::x64, false},
      {"the page, 32-bit", vasio::View::x86, false},
      {"the editor, 64-bit", vasio::View::x64, true},
      {"the editor, 32-bit", vasio::View::x86, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.closed);
    if (r.view == vasio::View::x86 && !page_driving::thirty_two_bit_pieces()) continue;
    const wchar_t* executable = r.view == vasio::View::x86 ? L"ASIOserv.exe" : L"ASIOserv64.exe";
    add_profile("Outlives Good", {{"Channels", "2"}});
    const std::string hangs = add_profile("Outlives Hangs", {{"HangIn", "init"}}, r.view);
    open();
    DWORD closed = 0;
    if (!r.editor) {
      ASSERT_TRUE(wait_until([&] { return !page_driving::worker_processes(executable).empty(); }))
          << "no worker loads the drivers";
      // Long enough for the worker to be inside the driver's init.
      wait_until([] { return false; }, 1000);
      ASSERT_EQ(window_text(item(1009)), kReading);
      page_->release();
      page_ = nullptr;
      parent_.reset();
      closed = GetTickCount();
    } else {
      wait_for_page();
      ASSERT_TRUE(page_driving::worker_processes().empty());
      with_editor(1002, [&](DWORD ui) {
        HWND editor = page_driving::wait_window(ui, kEditorTitle);
        EXPECT_TRUE(editor) << "no editor";
        wait_until([&] { return !page_driving::worker_processes(executable).empty(); });
        wait_until([] { return false; }, 1000);
        if (editor) {
          std::vector<std::wstring> listed = box_rows(GetDlgItem(editor, 1004));
          int row = row_of(listed, hangs);
          EXPECT_TRUE(row >= 0 && listed[row].find(L"not working") == std::wstring::npos)
              << "the hanging driver is not being read";
          PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
          wait_until([&] { return !IsWindow(editor); });
        }
        closed = GetTickCount();
        user_done();
      });
    }
    EXPECT_TRUE(wait_until([] { return page_driving::worker_processes().empty(); }, 3000))
        << page_driving::worker_processes().size() << " worker(s) still run 3 s after " << r.closed << " closed";
    printf("%s: the last worker went %lu ms after it closed\n", r.closed,
           static_cast<unsigned long>(GetTickCount() - closed));
    // Whatever outlived it goes before the next row.
    wait_until([] { return page_driving::worker_processes().empty(); }, 30000);
    close_page();
    profiles_.clear();
  }
}

// twhost's preferences window cancelled while a driver hangs in its init:
// the program ends at once, and every worker it started, which share its
// standard error, ends within the worker's deadline: a pipe reading that
// error ends as soon as they do.
TEST_F(BadDriverTest, ThePlayersExitLeavesNoWorkerOfAHangingDriver) {
  // A worker's exchange deadline, the longest any of them waits for a driver.
  constexpr DWORD kWorkerDeadlineMs = 10000;
  for (vasio::View view : {vasio::View::x64, vasio::View::x86}) {
    const bool x86 = view == vasio::View::x86;
    SCOPED_TRACE(x86 ? "32-bit" : "64-bit");
    if (x86 && !page_driving::thirty_two_bit_pieces()) continue;
    add_profile("Exit Hangs", {{"HangIn", "init"}}, view);
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    corekit::win::unique_handle output(read_end), writer(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring config = (folder_ / "exit.cfg").wstring();
    std::wstring cmd = L"\"" + twhost::executable_directory() + L"twhost.exe\" --config \"" + config +
                       L"\" prefs --script \"status;status;status;cancel\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writer.get();
    si.hStdError = writer.get();
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    corekit::win::unique_handle process(pi.hProcess), thread(pi.hThread);
    writer.reset();
    const wchar_t* executable = x86 ? L"ASIOserv.exe" : L"ASIOserv64.exe";
    EXPECT_TRUE(wait_until([&] { return !page_driving::worker_processes(executable, pi.dwProcessId).empty(); }))
        << "no worker loads the drivers";
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0) << "twhost did not end";
    const DWORD exited = GetTickCount();
    // Until every holder of the pipe's write end is gone.
    std::string text;
    bool ended = false;
    while (!ended && GetTickCount() - exited < kWorkerDeadlineMs) {
      DWORD waiting = 0;
      if (!PeekNamedPipe(output.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
        ended = true;
      } else if (waiting) {
        std::string part(waiting, '\0');
        DWORD got = 0;
        ReadFile(output.get(), part.data(), waiting, &got, nullptr);
        text.append(part, 0, got);
      } else {
        Sleep(20);
      }
    }
    EXPECT_TRUE(ended) << "twhost's standard error is still held 10 s after it ended";
    EXPECT_TRUE(page_driving::worker_processes(nullptr, pi.dwProcessId).empty())
        << "a worker of twhost outlived it by 10 s";
    printf("%s: twhost's output ended %lu ms after it did: %s\n", x86 ? "32-bit" : "64-bit",
           static_cast<unsigned long>(GetTickCount() - exited), text.c_str());
    for (DWORD id : page_driving::worker_processes(nullptr, pi.dwProcessId)) {
      corekit::win::unique_handle left(OpenProcess(PROCESS_TERMINATE, FALSE, id));
      if (left) TerminateProcess(left.get(), 1);
    }
    profiles_.clear();
  }
}

// A component whose 64-bit worker is missing: the page lists the 32-bit
// drivers and says why the others are not there.
TEST_F(BadDriverTest, WithoutThe64BitWorkerThePageSaysSo) {
  if (!page_driving::thirty_two_bit_pieces()) GTEST_SKIP() << "the 32-bit worker and driver are not built here";
  std::string only32 = add_profile("No 64 Only 32", {{"Channels", "2"}}, vasio::View::x86);
  // A 64-bit driver that no worker can list: a view without one starts none.
  add_profile("Unlisted 64", {{"Channels", "2"}});
  const fs::path installed = folder_ / "without-64-bit-worker";
  fs::create_directories(installed);
  const fs::path bin(twhost::executable_directory());
  for (const char* piece : {"lowpath.dll", "ASIOserv.exe"}) fs::copy_file(bin / piece, installed / piece);
  open_page((installed / "lowpath.dll").wstring());
  wait_for_page();
  std::vector<std::wstring> rows = list_rows(item(1005));
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), wide(only32 + " (32-bit)")) != rows.end())
      << "the 32-bit driver is not listed";
  EXPECT_EQ(window_text(item(1009)),
            L"The 64-bit ASIO drivers are not listed: ASIOserv64.exe could not be started or did not answer.");
  screen::save_screenshot(page(), L"page_without_64_bit_worker");
}

// A driver registered only for 32-bit processes is one more driver: the page
// lists it after the 64-bit ones, the editor with its channels, and its
// control panel opens in the 32-bit worker.
TEST_F(BadDriverTest, AThirtyTwoBitDriverIsListedWithItsChannelsAndItsControlPanelOpens) {
  if (!page_driving::thirty_two_bit_pieces()) GTEST_SKIP() << "the 32-bit worker and driver are not built here";
  std::string only32 = add_profile("Only 32", {{"Channels", "6"}}, vasio::View::x86);
  std::string only64 = add_profile("Only 64", {{"Channels", "2"}});
  open();
  wait_for_page();
  std::vector<std::wstring> rows = list_rows(item(1005));
  auto at = [&](const std::string& name) { return std::find(rows.begin(), rows.end(), wide(name)) - rows.begin(); };
  ASSERT_LT(at(only32 + " (32-bit)"), static_cast<std::ptrdiff_t>(rows.size())) << only32 << " is not marked 32-bit";
  EXPECT_LT(at(only64), at(only32 + " (32-bit)")) << "the 32-bit-only driver comes after the 64-bit ones";
  EXPECT_EQ(window_text(item(1009)), L"");

  EditorView view;
  with_editor(1002, [&](DWORD ui) {
    HWND editor = page_driving::wait_window(ui, kEditorTitle);
    if (editor && wait_for_editor(editor)) {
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

// The driver selected on the page: the buffer sizes its getBufferSize allows
// (powers of two from 64 to 1024 here), the one chosen stored with the
// settings and played with at the next start, what the driver answered when
// last opened, and its control panel from Driver settings, from Alt+S and
// from Enter in the driver list, which leaves the window open.
TEST_F(BadDriverTest, TheSelectedDriversBufferSizeStateAndSettings) {
  std::string driver = add_profile("Buffer Sizes", {{"Channels", "2"},
                                                    {"BufferSize", "256"},
                                                    {"BufferMin", "64"},
                                                    {"BufferMax", "1024"},
                                                    {"BufferGranularity", "0xFFFFFFFF"},
                                                    {"OutputLatency", "441"},
                                                    {"SampleRates", "44100,48000"},
                                                    {"ClockSpeed", "8"}});
  open();
  wait_for_page();
  HWND list = item(1005), box = item(1020);
  EXPECT_FALSE(IsWindowEnabled(box)) << "no driver selected yet";
  int row = row_of(list_rows(list), driver);
  ASSERT_GE(row, 0);
  page_driving::click_row(list, row);
  ASSERT_TRUE(wait_until([&] { return !window_text(item(1022)).empty(); })) << "no state of the driver";
  EXPECT_EQ(window_text(item(1022)), L"When last opened: 44.1 kHz, a buffer of 256 frames, output latency 10.0 ms");
  std::vector<std::wstring> sizes;
  for (int i = 0; i < static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0)); ++i) {
    wchar_t text[128] = {};
    SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    sizes.push_back(text);
  }
  EXPECT_EQ(sizes, (std::vector<std::wstring>{L"the driver's preferred size (256 frames)", L"64 frames", L"128 frames",
                                              L"512 frames", L"1024 frames"}));
  EXPECT_EQ(SendMessageW(box, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(window_text(item(1021)), L"Driver &settings\u2026");

  SendMessageW(box, CB_SETCURSEL, 2, 0);
  SendMessageW(page(), WM_COMMAND, MAKEWPARAM(1020, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
  EXPECT_EQ(page_->state() & 1, 1u) << "a change to apply";
  page_->apply();
  twhost::MemoryWriter writer;
  twhost::NeverAbort abort;
  component_->client().save_configuration(&writer, &abort);
  screen::save_screenshot(page(), L"preferences_page_buffer");

  click(1021);
  EXPECT_TRUE(wait_until([&] { return control_panel_log().find("controlPanel " + driver) != std::string::npos; }))
      << "Driver settings opened no panel";
  close_page();

  // The next start plays with the size stored.
  std::wstring config = (folder_ / "twhost.cfg").wstring();
  twhost::write_config_file(config, writer.bytes());
  std::wstring wav = (folder_ / "in.wav").wstring();
  {
    // A tenth of a second of 16-bit stereo at 44.1 kHz, not silent.
    const uint32_t data_bytes = 4410 * 4;
    std::vector<uint8_t> file;
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto id = [&](const char* four) {
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(four[i]));
    };
    id("RIFF");
    u32(36 + data_bytes);
    id("WAVE");
    id("fmt ");
    u32(16);
    u32(0x00020001);  // PCM, 2 channels
    u32(44100);
    u32(44100 * 4);
    u32(0x00100004);  // 4-byte frames of 16 bits
    id("data");
    u32(data_bytes);
    for (uint32_t i = 0; i < data_bytes / 2; ++i) {
      file.push_back(0x00);
      file.push_back(0x10);
    }
    std::ofstream(folder_ / "in.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  for (const fs::directory_entry& e : fs::directory_iterator(folder_))
    if (e.path().extension() == ".wav" && e.path().filename() != "in.wav") fs::remove(e.path());
  std::wstring exe = twhost::executable_directory() + L"twhost.exe";
  std::wstring command =
      L"\"" + exe + L"\" --config \"" + config + L"\" play \"" + wav + L"\" --device \"" + wide(driver) + L"\" --quiet";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  corekit::win::unique_handle process(pi.hProcess), thread(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  vasio::Capture played = vasio::read_capture(folder_ / "capture-0001.wav");
  EXPECT_EQ(played.buffer_frames, 128u);

  // By keyboard, in the host's window: Alt+D, Space and Down select the driver, Tab
  // reaches the two controls after the mappings, Alt+S and Enter in the list
  // open the panel, and Enter there does not close the window.
  const size_t panels_before = control_panel_log().size();
  int exit_code = in_prefs_window(twhost::executable_directory() + L"lowpath.dll", [&](DWORD ui, HWND prefs) {
    using page_driving::press;
    SetForegroundWindow(prefs);
    HWND hosted = FindWindowExW(prefs, nullptr, L"#32770", nullptr);
    ASSERT_TRUE(hosted);
    EXPECT_TRUE(wait_until([&] { return window_text(GetDlgItem(hosted, 1009)) != kReading; }, 60000));
    press({VK_MENU, 'D'});
    HWND driver_list = GetDlgItem(hosted, 1005);
    int at = row_of(list_rows(driver_list), driver);
    // The list marks its first row when it takes the keyboard: Space selects it.
    press({VK_SPACE});
    for (int i = 0; i < at; ++i) press({VK_DOWN});
    EXPECT_EQ(ListView_GetNextItem(driver_list, -1, LVNI_SELECTED), at);
    std::vector<int> round;
    for (int i = 0; i < 8; ++i) {
      press({VK_TAB});
      round.push_back(GetDlgCtrlID(page_driving::focus_of(ui)));
    }
    EXPECT_NE(std::find(round.begin(), round.end(), 1020), round.end()) << "the buffer size is not on the Tab round";
    EXPECT_NE(std::find(round.begin(), round.end(), 1021), round.end()) << "Driver settings is not on the Tab round";
    press({VK_MENU, 'B'});
    EXPECT_EQ(page_driving::focus_of(ui), GetDlgItem(hosted, 1020)) << "Alt+B: the buffer size";
    press({VK_MENU, 'S'});
    EXPECT_TRUE(wait_until([&] { return control_panel_log().size() > panels_before; })) << "Alt+S opened no panel";
    const size_t after_alt_s = control_panel_log().size();
    press({VK_MENU, 'D'});
    press({VK_RETURN});
    EXPECT_TRUE(wait_until([&] { return control_panel_log().size() > after_alt_s; })) << "Enter opened no panel";
    EXPECT_TRUE(IsWindow(prefs)) << "Enter closed the window";
  });
  EXPECT_EQ(exit_code, 1) << "closed by the test, not by Enter";
}

}  // namespace
