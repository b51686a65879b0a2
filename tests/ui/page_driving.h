// Test support: the preferences page of lowpath.dll in a host window, and the
// user's side: finding windows, clicking rows, picking menu entries, waiting
// while this thread's messages are dispatched.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <tlhelp32.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component_loader.h"
#include "corekit/win/handle.h"
#include "host_core.h"
#include "prefs_window.h"
#include "tunewright/guids.h"
#include "tunewright/preferences.h"

namespace page_driving {

constexpr const wchar_t* kEditorTitle = L"ASIO Channel Mapping Editor";

// Waits, dispatching this thread's messages, until done() or the deadline.
inline bool wait_until(const std::function<bool()>& done, DWORD ms = 10000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
  return true;
}

inline HWND find_window(DWORD thread, const wchar_t* title, const wchar_t* cls = nullptr) {
  struct Search {
    const wchar_t *title, *cls;
    HWND found;
  } s{title, cls, nullptr};
  EnumThreadWindows(
      thread,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t text[256] = {}, cls[64] = {};
        GetWindowTextW(w, text, 256);
        GetClassNameW(w, cls, 64);
        if (IsWindowVisible(w) && (!s->title || wcscmp(text, s->title) == 0) && (!s->cls || wcscmp(cls, s->cls) == 0)) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

inline HWND wait_window(DWORD thread, const wchar_t* title, const wchar_t* cls = nullptr) {
  HWND w = nullptr;
  wait_until([&] { return (w = find_window(thread, title, cls)) != nullptr; });
  return w;
}

inline std::wstring window_text(HWND w) {
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  return text;
}

inline std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// The texts of a list's rows in one column.
inline std::vector<std::wstring> list_rows(HWND list, int column = 0) {
  std::vector<std::wstring> out;
  for (int i = 0; i < ListView_GetItemCount(list); ++i) {
    wchar_t text[256] = {};
    ListView_GetItemText(list, i, column, text, 256);
    out.push_back(text);
  }
  return out;
}

// The line the page (1009) and the editor (1007) show while they read the drivers.
constexpr const wchar_t* kReading = L"Reading the drivers\u2026";

// The open editor once it has read the drivers.
inline HWND wait_editor(DWORD thread, DWORD ms = 20000) {
  HWND editor = wait_window(thread, kEditorTitle);
  if (editor) wait_until([&] { return !IsWindow(editor) || window_text(GetDlgItem(editor, 1007)) != kReading; }, ms);
  return editor;
}

// A left click on a row, as the mouse gives it.
inline void click_row(HWND list, int row, bool twice = false) {
  RECT r{LVIR_BOUNDS};
  SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
  LPARAM at = MAKELPARAM((r.left + 8), (r.top + r.bottom) / 2);
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
  if (twice) {
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
  }
}

// Picks the menu entry at position (0: "Play test signal", 4: "Left") with the keyboard.
inline void choose_menu_entry(DWORD thread, int position) {
  HWND menu = wait_window(thread, nullptr, L"#32768");
  ASSERT_TRUE(menu) << "no channel menu";
  auto hmenu = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
  // Keyboard moves skip the separator only.
  int presses = 0;
  for (int i = 0; i <= position; ++i)
    if (!(GetMenuState(hmenu, i, MF_BYPOSITION) & MF_SEPARATOR)) ++presses;
  for (int i = 0; i < presses; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  wait_until([&] { return !IsWindowVisible(menu); });
}

// Keys as the keyboard gives them: all pressed in order, then released in
// reverse, so {VK_MENU, 'A'} is Alt+A.
inline void press(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD k : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k;
    inputs.push_back(in);
  }
  for (auto k = keys.end(); k != keys.begin();) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *--k;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  // The window's thread has had them.
  Sleep(250);
}

// The window with the keyboard focus on another thread.
inline HWND focus_of(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  GetGUIThreadInfo(thread, &info);
  return info.hwndFocus;
}

// The ids of the worker processes of either bitness (or only of this
// executable) this process (or the parent given) started and that still run.
inline std::vector<DWORD> worker_processes(const wchar_t* only = nullptr, DWORD parent = GetCurrentProcessId()) {
  corekit::win::unique_file_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  std::vector<DWORD> ids;
  for (BOOL more = Process32FirstW(snapshot.get(), &e); more; more = Process32NextW(snapshot.get(), &e))
    if ((only ? _wcsicmp(e.szExeFile, only) == 0
              : _wcsicmp(e.szExeFile, L"ASIOserv64.exe") == 0 || _wcsicmp(e.szExeFile, L"ASIOserv.exe") == 0) &&
        e.th32ParentProcessID == parent)
      ids.push_back(e.th32ProcessID);
  return ids;
}

// The 32-bit worker and virtual driver beside the test.
inline bool thirty_two_bit_pieces() {
  for (const wchar_t* piece : {L"ASIOserv.exe", L"lowpath_virtual_asio32.dll"})
    if (GetFileAttributesW((twhost::executable_directory() + piece).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  return true;
}

class Callback final : public PageHostCallback {
 public:
  uint32_t release() override { return 1; }
  uint32_t add_ref() override { return 1; }
  bool query(ServiceBase**, const Guid&) override { return false; }
  void notify_state_changed() override { ++notifications; }
  int notifications = 0;
};

// One run of the host with the component: a host window with the page in it.
class HostedPage {
 protected:
  void open_page(const std::wstring& component) {
    host_ = std::make_unique<twhost::StandardHost>(false);
    component_ = std::make_unique<twhost::LoadedComponent>(component, host_->registry);
    ServiceBase* s = nullptr;
    component_->factory(tw_guids::preferences_page_class)->create(&s);
    page_service_ = static_cast<PreferencesPage*>(s);
    parent_.reset(CreateWindowExW(0, L"STATIC", L"Host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 40, 40, 720, 660,
                                  nullptr, nullptr, nullptr, nullptr));
    page_ = page_service_->create_page_instance(parent_.get(), &callback_);
    ASSERT_TRUE(page_);
    ShowWindow(page(), SW_SHOW);
    UpdateWindow(parent_.get());
  }
  void close_page() {
    if (page_) page_->release();
    parent_.reset();
    page_ = nullptr;
    component_.reset();
    host_.reset();
  }

  HWND page() const { return static_cast<HWND>(page_->window()); }
  HWND item(int id) const { return GetDlgItem(page(), id); }
  void click(int id) { SendMessageW(item(id), BM_CLICK, 0, 0); }

  // Clicks a page button; user() plays the editor on another thread meanwhile.
  void with_editor(int button, const std::function<void(DWORD ui_thread)>& user) {
    with_user([&] { PostMessageW(item(button), BM_CLICK, 0, 0); }, user);
  }
  void with_user(const std::function<void()>& trigger, const std::function<void(DWORD ui_thread)>& user) {
    DWORD ui = GetCurrentThreadId();
    std::thread t([&] { user(ui); });
    trigger();
    wait_until([&] { return done_.load(); }, 60000);
    done_ = false;
    t.join();
  }
  void user_done() { done_ = true; }

  // The host's own preferences window with the page, run on this thread as
  // twhost runs it; user() plays the keyboard on another thread, and the
  // window is closed after it. Answers the window's exit code.
  int in_prefs_window(const std::wstring& component, const std::function<void(DWORD ui, HWND prefs)>& user) {
    host_ = std::make_unique<twhost::StandardHost>(false);
    component_ = std::make_unique<twhost::LoadedComponent>(component, host_->registry);
    ServiceBase* s = nullptr;
    component_->factory(tw_guids::preferences_page_class)->create(&s);
    page_service_ = static_cast<PreferencesPage*>(s);
    DWORD ui = GetCurrentThreadId();
    std::thread t([&] {
      HWND prefs = wait_window(ui, L"Preferences - ASIO");
      if (prefs) {
        user(ui, prefs);
        PostMessageW(prefs, WM_CLOSE, 0, 0);
      } else {
        ADD_FAILURE() << "no preferences window";
      }
    });
    int code = -1;
    try {
      code = twhost::run_prefs_window(
          *page_service_, [] { return std::string(); }, twhost::PrefsOptions{});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the page could not be shown: " << e.what();
    }
    t.join();
    return code;
  }

  std::unique_ptr<twhost::StandardHost> host_;
  std::unique_ptr<twhost::LoadedComponent> component_;
  PreferencesPage* page_service_ = nullptr;
  corekit::win::unique_window parent_;
  PreferencesPageInstance* page_ = nullptr;
  Callback callback_;
  std::atomic<bool> done_{false};
};

}  // namespace page_driving
