// The preferences page and the channel mapping editor inside the real
// lowpath.dll, loaded by the host library, in real windows under Wine and
// Xvfb, with the fake worker beside the DLL. A second thread plays the user
// while the page's thread runs the editor's modal loop.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/driver_key.h"
#include "catalogue/record_guids.h"
#include "config_file.h"
#include "corekit/win/handle.h"
#include "fake.h"
#include "memory_streams.h"
#include "page_driving.h"
#include "screen_pixels.h"

namespace {

using page_driving::choose_menu_entry;
using page_driving::click_row;
using page_driving::kEditorTitle;
using page_driving::wait_until;
using page_driving::wait_window;
using page_driving::window_text;

constexpr uint32_t SPEAKER_NONE = 0xFFFFFFFF;
using page_driving::kReading;
using page_driving::wait_editor;

std::wstring folder() {
  return twhost::executable_directory() + L"ui_dialog_tests\\";
}

struct Channel {
  uint32_t type;
  const char* name;
};
struct Driver {
  uint8_t guid_byte;
  const wchar_t* name;
  std::vector<Channel> channels;
};

Guid guid_of(uint8_t b) {
  Guid g;
  std::memset(&g, b, sizeof(g));
  return g;
}

// The hex of a ListDrivers reply payload for the fake worker's script.
std::string driver_list_hex(const std::vector<Driver>& drivers) {
  std::string bytes = fake::u32(static_cast<uint32_t>(drivers.size()));
  for (const Driver& d : drivers) {
    bytes += std::string(16, static_cast<char>(d.guid_byte));
    std::wstring name = d.name;
    bytes += fake::u32(static_cast<uint32_t>(name.size()));
    for (wchar_t c : name) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    bytes += fake::u32(static_cast<uint32_t>(d.channels.size()));
    for (const Channel& c : d.channels) {
      bytes += fake::u32(c.type);
      std::string n(c.name);
      n.resize(32, '\0');
      bytes += n;
    }
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += std::string{digits[c >> 4], digits[c & 15]};
  return hex;
}

// Every worker answers its first request, and its second, with the list: a
// listing's ListDrivers, or a driver's OpenDriver and then its ListDrivers.
std::string listing_script(const std::vector<Driver>& drivers, const std::string& prefix = "") {
  const std::string reply = "reply=1:" + driver_list_hex(drivers);
  return prefix + reply + ";" + reply;
}

const std::vector<Driver> kTwoDrivers = {
    {0x11, L"Virtual Eight", {{18, "Left"}, {19, "Right"}, {18, "Center"}, {18, ""}}},
    {0x22, L"Studio Box", {{3, "Out 1"}, {3, "Out 2"}}},
};

// One request as the fake worker logged it.
struct Request {
  uint32_t command;
  std::string payload;
};

std::vector<Request> requests(const std::string& log) {
  std::vector<Request> out;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(log[at + i]);
    return v;
  };
  for (size_t at = 0; at + 12 <= log.size();) {
    uint32_t length = u32(at + 8);
    out.push_back({u32(at + 4), log.substr(at + 12, length)});
    at += 12 + length;
  }
  return out;
}

size_t count_command(const std::string& log, uint32_t command) {
  size_t n = 0;
  for (const Request& r : requests(log)) n += r.command == command;
  return n;
}

// Worker processes started from the test folder and still running.
int running_workers() {
  return static_cast<int>(page_driving::worker_processes().size());
}

// The text of a message box: its static control's.
std::wstring message_text(HWND box) {
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND c, LPARAM p) -> BOOL {
        wchar_t cls[32] = {};
        GetClassNameW(c, cls, 32);
        if (_wcsicmp(cls, L"Static") == 0 && !window_text(c).empty())
          *reinterpret_cast<std::wstring*>(p) = window_text(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

std::vector<std::wstring> rows(HWND list, int column = 0) {
  return page_driving::list_rows(list, column);
}

// The channel menu's entries, from its window.
std::vector<std::wstring> menu_entries(HWND menu_window) {
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  std::vector<std::wstring> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    out.push_back(text);
  }
  return out;
}

// Mapping entries decoded from a saved configuration.
struct Stored {
  Guid driver;
  std::string name;
  std::vector<uint32_t> map;
};
struct Saved {
  std::vector<Stored> mappings;
  int realtime = -1;
  int release = -1;
};

Saved decode(const std::vector<uint8_t>& b) {
  static const Guid kMappings{0x8483e961, 0x6bd7, 0x4c18, {0xbd, 0x86, 0xf9, 0xb1, 0x97, 0xbd, 0x30, 0x65}};
  Saved saved;
  auto u32 = [&](size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  for (size_t at = 0; at + 20 <= b.size();) {
    Guid g;
    std::memcpy(&g, &b[at], 16);
    uint32_t length = u32(at + 16);
    size_t p = at + 20;
    if (g == kMappings) {
      uint32_t count = u32(p);
      p += 4;
      for (uint32_t i = 0; i < count; ++i) {
        Stored s;
        std::memcpy(&s.driver, &b[p], 16);
        p += 16;
        p += 4 + u32(p);  // driver name
        uint32_t n = u32(p);
        s.name.assign(reinterpret_cast<const char*>(&b[p + 4]), n);
        p += 4 + n + 16;
        uint32_t k = u32(p);
        p += 4;
        for (uint32_t j = 0; j < k; ++j, p += 4) s.map.push_back(u32(p));
        saved.mappings.push_back(s);
      }
    } else if (g == lowpath::catalogue::record_guids::kRealtimePriority && length == 1) {
      saved.realtime = b[p];
    } else if (g == lowpath::catalogue::record_guids::kReleaseWhilePaused && length == 1) {
      saved.release = b[p];
    }
    at += 20 + length;
  }
  return saved;
}

// One run of the host with the component, its workers the fake.
class PageTest : public ::testing::Test, protected page_driving::HostedPage {
 protected:
  // The 64-bit view holds a driver, for the fake to list.
  lowpath_test::DriverKey driver_key_;

  // prefix: fake worker steps before the first reply of every worker.
  void open(const std::vector<Driver>& drivers, const std::string& prefix = "") {
    script_ = std::make_unique<fake::Script>(listing_script(drivers, prefix).c_str());
    open_page(folder() + L"lowpath.dll");
  }
  void TearDown() override {
    close_page();
    script_.reset();
  }
  // Until the page has read the drivers, also with their channels.
  void wait_for_drivers() {
    EXPECT_TRUE(wait_until([&] { return window_text(item(1009)) != kReading; }, 20000)) << "the drivers were not read";
  }

  // Adds a mapping of the first driver under the given name, or the one proposed.
  void add_mapping(const wchar_t* name) {
    with_editor(1002, [&](DWORD ui) {
      HWND editor = wait_editor(ui);
      if (name) SetDlgItemTextW(editor, 1003, name);
      PostMessageW(editor, WM_COMMAND, IDOK, 0);
      wait_until([&] { return !IsWindow(editor); });
      user_done();
    });
  }

  // The page with the two drivers in the host's own preferences window, once
  // it has read them; user() plays the keyboard on another thread.
  void in_prefs_window_with_page(const std::function<void(DWORD ui, HWND page)>& user) {
    script_ = std::make_unique<fake::Script>(listing_script(kTwoDrivers).c_str());
    in_prefs_window(folder() + L"lowpath.dll", [&](DWORD ui, HWND prefs) {
      SetForegroundWindow(prefs);
      HWND page = FindWindowExW(prefs, nullptr, L"#32770", nullptr);
      ASSERT_TRUE(page);
      EXPECT_TRUE(wait_until([&] { return window_text(GetDlgItem(page, 1009)) != kReading; }));
      user(ui, page);
    });
  }

  Saved saved() {
    twhost::MemoryWriter writer;
    twhost::NeverAbort abort;
    component_->client().save_configuration(&writer, &abort);
    return decode(writer.bytes());
  }

  std::unique_ptr<fake::Script> script_;
};

TEST_F(PageTest, ShowsDriversAndStateFlagsFollowTheCheckBox) {
  open(kTwoDrivers);
  // The drivers are read off the window's thread: under load the list still says so at first.
  wait_for_drivers();
  EXPECT_EQ(rows(item(1005)), (std::vector<std::wstring>{L"Virtual Eight", L"Studio Box"}));
  EXPECT_FALSE(IsWindowVisible(item(1007)));
  EXPECT_EQ(page_->state(), 0x10000u);
  // Edit and Remove without a selection are off, and a click does nothing.
  EXPECT_FALSE(IsWindowEnabled(item(1003)));
  EXPECT_FALSE(IsWindowEnabled(item(1004)));
  click(1003);
  click(1004);
  EXPECT_EQ(page_->state(), 0x10000u);
  click(1008);
  EXPECT_EQ(page_->state(), 0x10005u);
  click(1008);
  EXPECT_EQ(page_->state(), 0x10001u);
  EXPECT_EQ(callback_.notifications, 2);
  page_->apply();
  EXPECT_EQ(page_->state(), 0x10000u);
  EXPECT_EQ(saved().realtime, 0);
  click(1008);
  page_->apply();
  EXPECT_EQ(saved().realtime, 1);
  // Releasing the driver while paused: off until ticked, a change to apply.
  EXPECT_EQ(saved().release, 0);
  click(1010);
  EXPECT_EQ(page_->state(), 0x10001u);
  page_->apply();
  EXPECT_EQ(saved().release, 1);
  click(1010);
  page_->apply();
  EXPECT_EQ(saved().release, 0);
  screen::save_screenshot(parent_.get(), L"preferences_page");
}

TEST_F(PageTest, AddConfirmedAppendsTheFirstAssignmentAndCancelAddsNothing) {
  open(kTwoDrivers);
  with_editor(1002, [&](DWORD ui) {
    HWND editor = wait_editor(ui);
    ASSERT_TRUE(editor);
    HWND channels = GetDlgItem(editor, 1005);
    EXPECT_EQ(window_text(GetDlgItem(editor, 1003)), L"Virtual Eight - my channel mapping");
    EXPECT_EQ(rows(channels), (std::vector<std::wstring>{L"Left", L"Right", L"Center", L"<channel 4>"}));
    EXPECT_EQ(rows(channels, 1), (std::vector<std::wstring>{L"32-bit", L"32-bit float", L"32-bit", L"32-bit"}));
    EXPECT_EQ(rows(channels, 2), (std::vector<std::wstring>{L"Left", L"Right", L"Center", L"<none>"}));
    // The proposed name follows the driver chosen.
    SendDlgItemMessageW(editor, 1004, CB_SETCURSEL, 1, 0);
    SendMessageW(editor, WM_COMMAND, MAKEWPARAM(1004, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(editor, 1004)));
    EXPECT_EQ(window_text(GetDlgItem(editor, 1003)), L"Studio Box - my channel mapping");
    EXPECT_EQ(rows(channels, 2), (std::vector<std::wstring>{L"Left", L"Right"}));
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    wait_until([&] { return !IsWindow(editor); });
    user_done();
  });
  EXPECT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"Studio Box - my channel mapping"}));
  EXPECT_EQ(ListView_GetNextItem(item(1001), -1, LVNI_SELECTED), 0);
  EXPECT_EQ(page_->state(), 0x10001u);
  EXPECT_EQ(callback_.notifications, 1);

  with_editor(1002, [&](DWORD ui) {
    HWND editor = wait_editor(ui);
    PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
    wait_until([&] { return !IsWindow(editor); });
    user_done();
  });
  EXPECT_EQ(ListView_GetItemCount(item(1001)), 1);
  EXPECT_TRUE(saved().mappings.empty()) << "reached the catalogue before apply";
  page_->apply();
  Saved s = saved();
  ASSERT_EQ(s.mappings.size(), 1u);
  EXPECT_EQ(s.mappings[0].name, "Studio Box - my channel mapping");
  EXPECT_TRUE(s.mappings[0].driver == guid_of(0x22));
  EXPECT_EQ(s.mappings[0].map, (std::vector<uint32_t>{0, 1}));
}

// A name longer than the list's first column: shown in full at once, as a
// repaint would show it, not cut short until something else redraws the list.
TEST_F(PageTest, ANewMappingsNameIsShownInFull) {
  open({{0x44, L"Lowpath Virtual ASIO 8ch", {{19, "Left"}, {19, "Right"}}}});
  wait_for_drivers();
  add_mapping(L"Lowpath Virtual ASIO 8ch - my channel mapping");
  HWND list = item(1001);
  screen::Pixels shown = screen::client_pixels(list, false);
  EXPECT_TRUE(shown == screen::client_pixels(list)) << "the row changed when the list was repainted";
  RECT label{LVIR_LABEL};
  SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&label));
  int text = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0,
                                           reinterpret_cast<LPARAM>(L"Lowpath Virtual ASIO 8ch - my channel mapping")));
  EXPECT_GE(label.right - label.left, text) << "the row is narrower than its name";
}

// The visible tip of this thread's windows, if one shows.
HWND shown_tip() {
  return page_driving::find_window(GetCurrentThreadId(), nullptr, L"tooltips_class32");
}

// The drivers in one column that scrolls, however many there are; a mapping
// name too long for its list ends with an ellipsis inside the list and shows
// whole in a tip while the pointer is over it.
TEST_F(PageTest, ListsKeepOneColumnAndLongNamesShowWholeOnHover) {
  std::vector<Driver> many;
  std::vector<std::wstring> names;
  for (uint8_t k = 0; k < 9; ++k) {
    names.push_back(L"Driver " + std::to_wstring(k + 1));
    many.push_back({static_cast<uint8_t>(0x50 + k), names.back().c_str(), {{19, "Left"}, {19, "Right"}}});
  }
  open(many);
  wait_for_drivers();
  HWND drivers = item(1005);
  ASSERT_EQ(rows(drivers), names);
  RECT first{LVIR_BOUNDS}, last{LVIR_BOUNDS}, client{};
  SendMessageW(drivers, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  SendMessageW(drivers, LVM_GETITEMRECT, 8, reinterpret_cast<LPARAM>(&last));
  GetClientRect(drivers, &client);
  EXPECT_EQ(last.left, first.left) << "the rows wrap into another column";
  EXPECT_GT(last.bottom, client.bottom) << "nine rows fit: the test shows nothing";
  EXPECT_TRUE(GetWindowLongW(drivers, GWL_STYLE) & WS_VSCROLL) << "the list does not scroll down";
  EXPECT_FALSE(GetWindowLongW(drivers, GWL_STYLE) & WS_HSCROLL);

  std::wstring long_name = L"A mapping whose name goes on";
  while (long_name.size() < 140) long_name += L" and on";
  add_mapping(long_name.c_str());
  HWND list = item(1001);
  ASSERT_EQ(rows(list), (std::vector<std::wstring>{long_name}));
  RECT label{LVIR_LABEL};
  SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&label));
  GetClientRect(list, &client);
  EXPECT_LE(label.right, client.right) << "the row runs past the list's edge";
  EXPECT_FALSE(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL) << "the list scrolls sideways instead";
  EXPECT_FALSE(shown_tip());
  POINT at{label.left + 20, (label.top + label.bottom) / 2};
  ClientToScreen(list, &at);
  SetCursorPos(at.x, at.y);
  HWND tip = nullptr;
  EXPECT_TRUE(wait_until([&] { return (tip = shown_tip()) != nullptr; }, 5000)) << "no tip over the long name";
  if (tip) {
    EXPECT_EQ(window_text(tip), long_name);
  }
  screen::save_screenshot(parent_.get(), L"long_mapping_name");
  // A short name needs no tip.
  ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
  SetCursorPos(0, 0);
  wait_until([] { return !shown_tip(); }, 3000);
}

// Every output device needs a name of its own, or a name cannot choose it:
// "Add New" proposes a free one, and OK refuses one that is taken, by another
// mapping in any case of its letters or by a driver, with a line that says so.
TEST_F(PageTest, AMappingNameIsNeverTakenTwice) {
  open(kTwoDrivers);
  wait_for_drivers();
  add_mapping(nullptr);
  with_editor(1002, [&](DWORD ui) {
    HWND editor = wait_editor(ui);
    ASSERT_TRUE(editor);
    HWND name = GetDlgItem(editor, 1003);
    EXPECT_EQ(window_text(name), L"Virtual Eight - my channel mapping (2)");
    // The line quotes the device's own name, not the spelling typed.
    const struct {
      const wchar_t *typed, *existing;
    } refused[] = {
        {L"virtual eight - MY channel mapping", L"Virtual Eight - my channel mapping"},
        {L"STUDIO BOX", L"Studio Box"},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(twhost::utf8(r.typed));
      SetWindowTextW(name, r.typed);
      SendMessageW(editor, WM_COMMAND, IDOK, 0);
      EXPECT_TRUE(IsWindow(editor)) << "a taken name was accepted";
      EXPECT_EQ(window_text(GetDlgItem(editor, 1007)),
                std::wstring(L"Another output device is named \"") + r.existing + L"\": choose another name.");
      EXPECT_EQ(page_driving::focus_of(ui), name);
    }
    SetWindowTextW(name, L"Virtual Eight - my channel mapping (3)");
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(editor); }));
    user_done();
  });
  // A mapping keeps its own name when it is edited.
  ListView_SetItemState(item(1001), 0, LVIS_SELECTED, LVIS_SELECTED);
  with_editor(1003, [&](DWORD ui) {
    HWND editor = wait_editor(ui);
    ASSERT_TRUE(editor);
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(editor); })) << "its own name was refused";
    user_done();
  });
  EXPECT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"Virtual Eight - my channel mapping",
                                                         L"Virtual Eight - my channel mapping (3)"}));
}

TEST_F(PageTest, RemoveRowOneOfThreeAndEditCancelledChangesNothing) {
  open(kTwoDrivers);
  for (const wchar_t* name : {L"zero", L"one", L"two"}) add_mapping(name);
  ASSERT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"zero", L"one", L"two"}));
  page_->apply();
  // The new one is selected, so Edit and Remove are on; without a selection off.
  EXPECT_TRUE(IsWindowEnabled(item(1003)) && IsWindowEnabled(item(1004)));
  ListView_SetItemState(item(1001), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_FALSE(IsWindowEnabled(item(1003)) || IsWindowEnabled(item(1004)));
  // The keyboard in the list with nothing selected: the first row shows the focus mark.
  SetFocus(item(1001));
  EXPECT_EQ(ListView_GetNextItem(item(1001), -1, LVNI_FOCUSED), 0) << "no row has the focus mark";
  EXPECT_EQ(ListView_GetNextItem(item(1001), -1, LVNI_SELECTED), -1) << "the focus mark selected a row";

  // Edit row 2, unmap its first channel through the menu, then cancel.
  ListView_SetItemState(item(1001), 2, LVIS_SELECTED, LVIS_SELECTED);
  with_editor(1003, [&](DWORD ui) {
    HWND editor = wait_editor(ui);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, 1004)));
    EXPECT_EQ(window_text(GetDlgItem(editor, 1003)), L"two");
    click_row(GetDlgItem(editor, 1005), 0);
    choose_menu_entry(ui, 3);  // "<none>"
    EXPECT_EQ(rows(GetDlgItem(editor, 1005), 2)[0], L"<none>");
    PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
    wait_until([&] { return !IsWindow(editor); });
    user_done();
  });
  EXPECT_EQ(page_->state(), 0x10000u);
  EXPECT_EQ(saved().mappings[2].map, (std::vector<uint32_t>{0, 1, 2, SPEAKER_NONE}));

  // Remove asks first, naming the mapping; No keeps it.
  ListView_SetItemState(item(1001), 1, LVIS_SELECTED, LVIS_SELECTED);
  for (int answer : {IDNO, IDYES}) {
    std::wstring question;
    with_user([&] { PostMessageW(item(1004), BM_CLICK, 0, 0); },
              [&](DWORD ui) {
                HWND box = wait_window(ui, L"Remove channel mapping", L"#32770");
                EXPECT_TRUE(box) << "Remove asked nothing";
                if (box) {
                  question = message_text(box);
                  PostMessageW(box, WM_COMMAND, answer, 0);
                  wait_until([&] { return !IsWindow(box); });
                }
                user_done();
              });
    EXPECT_EQ(question, L"Remove the channel mapping \"one\"?");
    if (answer == IDNO) {
      EXPECT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"zero", L"one", L"two"}));
    }
  }
  EXPECT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"zero", L"two"}));
  EXPECT_EQ(ListView_GetNextItem(item(1001), -1, LVNI_SELECTED), 1) << "the next one takes the removed one's place";
  EXPECT_EQ(page_->state(), 0x10001u);
  page_->apply();
  Saved s = saved();
  ASSERT_EQ(s.mappings.size(), 2u);
  EXPECT_EQ(s.mappings[0].name, "zero");
  EXPECT_EQ(s.mappings[1].name, "two");
}

TEST_F(PageTest, NoChannelsMappedKeepsTheEditorOpen) {
  open({{0x33, L"Mono", {{18, "Out"}}}});
  with_editor(1002, [&](DWORD ui) {
    HWND editor = wait_editor(ui);
    HWND channels = GetDlgItem(editor, 1005);
    EXPECT_EQ(rows(channels, 2), (std::vector<std::wstring>{L"Center"}));
    click_row(channels, 0);
    HWND menu = wait_window(ui, nullptr, L"#32768");
    std::vector<std::wstring> entries = menu_entries(menu);
    ASSERT_EQ(entries.size(), 22u);
    EXPECT_EQ(entries[0], L"Play test signal");
    EXPECT_EQ(entries[2], L"Channel mapping:");
    EXPECT_EQ(entries[3], L"<none>");
    EXPECT_EQ(entries[4], L"Left");
    EXPECT_EQ(entries[21], L"Top Surround Right");
    choose_menu_entry(ui, 3);
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    HWND box = wait_window(ui, L"ASIO Channel Mapping Editor", L"#32770");
    // The message box has the editor's title too: find the one that is not the editor.
    wait_until([&] {
      box = nullptr;
      EnumThreadWindows(
          ui,
          [](HWND w, LPARAM p) -> BOOL {
            wchar_t t[64] = {};
            GetWindowTextW(w, t, 64);
            if (IsWindowVisible(w) && GetWindow(w, GW_OWNER) && wcscmp(t, kEditorTitle) == 0 && !GetDlgItem(w, 1005)) {
              *reinterpret_cast<HWND*>(p) = w;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&box));
      return box != nullptr;
    });
    ASSERT_TRUE(box) << "no message box";
    bool found_text = false;
    EnumChildWindows(
        box,
        [](HWND c, LPARAM p) -> BOOL {
          if (window_text(c) == L"No channels mapped.") *reinterpret_cast<bool*>(p) = true;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found_text));
    EXPECT_TRUE(found_text);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    wait_until([&] { return !IsWindow(box); });
    EXPECT_TRUE(IsWindow(editor));
    click_row(channels, 0);
    choose_menu_entry(ui, 4);  // "Left"
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(editor); }));
    user_done();
  });
  page_->apply();
  ASSERT_EQ(saved().mappings.size(), 1u);
  EXPECT_EQ(saved().mappings[0].map, (std::vector<uint32_t>{0}));
}

// Also when the listing is slow: the page shows the row once it is read, and
// the editor that opened meanwhile gives way to the message.
TEST_F(PageTest, NoDriversShowsTheRowAndAddShowsTheMessage) {
  for (const char* prefix : {"", "sleep=1500,"}) {
    SCOPED_TRACE(*prefix ? "slow listing" : "quick listing");
    open({}, prefix);
    if (*prefix) {
      EXPECT_EQ(rows(item(1005)), (std::vector<std::wstring>{kReading}));
    }
    wait_for_drivers();
    EXPECT_EQ(rows(item(1005)), (std::vector<std::wstring>{L"No ASIO drivers found."}));
    click_row(item(1005), 0, true);
    bool editor_seen = false;
    with_editor(1002, [&](DWORD ui) {
      if (*prefix) editor_seen = wait_editor(ui) != nullptr;
      HWND box = wait_window(ui, L"Information", L"#32770");
      ASSERT_TRUE(box);
      EXPECT_FALSE(page_driving::find_window(ui, kEditorTitle)) << "the editor stays open behind the message";
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      wait_until([&] { return !IsWindow(box); });
      user_done();
    });
    if (*prefix) {
      EXPECT_TRUE(editor_seen) << "the editor opened while the listing was slow";
    }
    EXPECT_EQ(ListView_GetItemCount(item(1001)), 0);
    EXPECT_EQ(page_->state(), 0x10000u);
    EXPECT_EQ(count_command(script_->log(), 3), 0u) << "a control panel was requested";
    TearDown();
  }
}

TEST_F(PageTest, EditingAMappingWhoseDriverIsGone) {
  // The mapping is made with one driver list; the next run lists another.
  open(kTwoDrivers);
  add_mapping(L"kept");
  page_->apply();
  twhost::MemoryWriter writer;
  twhost::NeverAbort abort;
  component_->client().save_configuration(&writer, &abort);
  std::vector<uint8_t> stored = writer.bytes();
  TearDown();
  page_ = nullptr;

  script_ = std::make_unique<fake::Script>(listing_script({kTwoDrivers[1]}).c_str());
  host_ = std::make_unique<twhost::StandardHost>(false);
  component_ = std::make_unique<twhost::LoadedComponent>(folder() + L"lowpath.dll", host_->registry);
  twhost::MemoryReader reader(stored);
  component_->client().load_configuration(&reader, &abort);
  ServiceBase* s = nullptr;
  component_->factory(tw_guids::preferences_page_class)->create(&s);
  parent_.reset(CreateWindowExW(0, L"STATIC", L"Host", WS_POPUP | WS_VISIBLE, 40, 40, 720, 660, nullptr, nullptr,
                                nullptr, nullptr));
  page_ = static_cast<PreferencesPage*>(s)->create_page_instance(parent_.get(), &callback_);
  ASSERT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"kept"}));
  wait_for_drivers();
  with_user(
      [&] { click_row(item(1001), 0, true); },
      [&](DWORD ui) {
        HWND editor = wait_editor(ui);
        ASSERT_TRUE(editor);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, 1004)));
        EXPECT_EQ(SendDlgItemMessageW(editor, 1004, CB_GETCURSEL, 0, 0), CB_ERR);
        // What the mapping was, and why nothing can be changed.
        HWND channels = GetDlgItem(editor, 1005);
        EXPECT_EQ(rows(channels),
                  (std::vector<std::wstring>{L"<channel 1>", L"<channel 2>", L"<channel 3>", L"<channel 4>"}));
        EXPECT_EQ(rows(channels, 2), (std::vector<std::wstring>{L"Left", L"Right", L"Center", L"<none>"}));
        EXPECT_EQ(window_text(GetDlgItem(editor, 1007)),
                  L"The driver of this mapping is not installed: install it again, or remove the mapping.");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, IDOK)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, 1006))) << "Configure without a driver";
        click_row(channels, 0);
        EXPECT_FALSE(wait_until([&] { return page_driving::find_window(ui, nullptr, L"#32768") != nullptr; }, 600))
            << "a channel menu for a driver that is not there";
        SendMessageW(editor, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(IsWindow(editor));
        PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
        wait_until([&] { return !IsWindow(editor); });
        user_done();
      });
  EXPECT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"kept"}));
  EXPECT_EQ(saved().mappings[0].map, (std::vector<uint32_t>{0, 1, 2, SPEAKER_NONE}));
}

TEST_F(PageTest, TestSignalOnRowTwoAndItsTimer) {
  open(kTwoDrivers);
  with_editor(1002, [&](DWORD ui) {
    HWND editor = wait_editor(ui);
    HWND channels = GetDlgItem(editor, 1005);
    size_t before = requests(script_->log()).size();
    const int idle = running_workers();  // dialog workers start only for a control panel
    click_row(channels, 2);
    choose_menu_entry(ui, 0);  // "Play test signal"
    wait_until([&] { return requests(script_->log()).size() >= before + 4; });
    std::vector<Request> all = requests(script_->log());
    ASSERT_GE(all.size(), before + 4);
    std::vector<Request> sent(all.begin() + before, all.end());
    EXPECT_EQ(sent[0].command, 4u);  // OpenDriver with the current driver
    EXPECT_EQ(sent[0].payload, std::string(16, '\x11'));
    EXPECT_EQ(sent[1].command, 8u);  // SetupTestSignal (2)
    EXPECT_EQ(sent[1].payload, fake::u32(2));
    EXPECT_EQ(sent[2].command, 6u);  // SetVolume, -15 dB
    float gain = 0;
    ASSERT_EQ(sent[2].payload.size(), 4u);
    std::memcpy(&gain, sent[2].payload.data(), 4);
    EXPECT_FLOAT_EQ(gain, 0.17782794f);
    EXPECT_EQ(sent[3].command, 11u);  // Start
    EXPECT_EQ(running_workers(), idle + 1);
    // A second test signal replaces the first: its worker goes first.
    click_row(channels, 1);
    choose_menu_entry(ui, 0);
    wait_until([&] { return count_command(script_->log(), 11) == 2; });
    EXPECT_EQ(running_workers(), idle + 1);
    // The timer 3000 ms after the start ends it.
    EXPECT_TRUE(wait_until([&] { return running_workers() == idle; }, 8000)) << "test signal still playing";
    PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
    wait_until([&] { return !IsWindow(editor); });
    user_done();
  });
  EXPECT_TRUE(wait_until([&] { return running_workers() == 0; })) << "a worker outlived its test signal or the editor";
}

std::atomic<int> g_ticks{0};

// The fake answers the control panel's Ping after 1500 ms; meanwhile the page
// repaints, a timer of its thread fires, and a second double-click starts nothing.
TEST_F(PageTest, SlowWorkerLeavesThePageResponsive) {
  open(kTwoDrivers, "sleep=1500,");
  wait_for_drivers();
  SetTimer(parent_.get(), 77, 50, [](HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; });
  with_user([&] { click_row(item(1005), 1, true); },
            [&](DWORD) {
              ASSERT_TRUE(wait_until([&] { return count_command(script_->log(), 1) == 1; })) << "no Ping";
              int ticks = g_ticks;
              InvalidateRect(item(1005), nullptr, TRUE);
              EXPECT_TRUE(wait_until([&] { return !GetUpdateRect(item(1005), nullptr, FALSE); }, 1000)) << "no repaint";
              click_row(item(1005), 0, true);
              EXPECT_TRUE(wait_until([&] { return g_ticks >= ticks + 3; }, 1000)) << "the timer stopped";
              EXPECT_EQ(count_command(script_->log(), 3), 0u) << "the Ping was not waited for";
              wait_until([&] { return count_command(script_->log(), 3) >= 1; });
              user_done();
            });
  KillTimer(parent_.get(), 77);
  Sleep(300);
  wait_until([] { return false; }, 300);
  EXPECT_EQ(count_command(script_->log(), 1), 1u);
  EXPECT_EQ(count_command(script_->log(), 3), 1u);
  std::string log = script_->log();
  EXPECT_NE(log.find(std::string(16, '\x22')), std::string::npos) << "not the second driver's control panel";
}

// The host closes its preferences window and releases the page while a
// control-panel request still waits for its Ping: the request ends on the live
// worker, and the page goes only then.
std::atomic<int> g_release_steps{0};
fake::Script* g_release_script = nullptr;
PreferencesPageInstance** g_release_page = nullptr;
corekit::win::unique_window* g_release_parent = nullptr;

class PageReleasedTest : public PageTest {
 protected:
  void release_while_the_ping_waits(bool window_first) {
    open(kTwoDrivers, "sleep=1500,");
    wait_for_drivers();
    g_release_steps = window_first ? 1 : 0;
    g_release_script = script_.get();
    g_release_page = &page_;
    g_release_parent = &parent_;
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
      if (count_command(g_release_script->log(), 1) == 0) return;
      KillTimer(nullptr, id);
      if (g_release_steps == 1) g_release_parent->reset();
      (*g_release_page)->release();
      *g_release_page = nullptr;
      g_release_parent->reset();
      g_release_steps = 2;
    });
    click_row(item(1005), 1, true);
    ASSERT_TRUE(wait_until([] { return g_release_steps == 2; })) << "never released";
    EXPECT_TRUE(wait_until([&] { return count_command(script_->log(), 3) == 1; })) << "no ShowControlPanel";
    EXPECT_TRUE(wait_until([] { return running_workers() == 0; })) << "the page's worker outlived the page";
  }
};

TEST_F(PageReleasedTest, WindowDestroyedThenReleasedWhileAControlPanelRequestWaits) {
  release_while_the_ping_waits(true);
}

TEST_F(PageReleasedTest, ReleasedThenWindowDestroyedWhileAControlPanelRequestWaits) {
  release_while_the_ping_waits(false);
}

// The Tab key's round from the driver list: the ids of the controls that take
// the focus, in order, until it is back where it started.
std::vector<int> tab_round(DWORD ui, HWND start) {
  std::vector<int> ids;
  HWND at = page_driving::focus_of(ui);
  for (int i = 0; i < 20 && at != start; ++i) {
    page_driving::press({VK_TAB});
    at = page_driving::focus_of(ui);
  }
  if (at != start) return ids;
  do {
    ids.push_back(GetDlgCtrlID(at));
    page_driving::press({VK_TAB});
    at = page_driving::focus_of(ui);
  } while (at != start && ids.size() < 20);
  return ids;
}

HWND menu_window(DWORD ui, DWORD ms = 3000) {
  HWND menu = nullptr;
  wait_until([&] { return (menu = page_driving::find_window(ui, nullptr, L"#32768")) != nullptr; }, ms);
  return menu;
}

constexpr int kApplyButton = 0x3021;  // the host's preferences window's own

// A mapping made, changed and removed with the keyboard alone, in the host's
// own preferences window: every control is on the Tab key's round, the
// labels' Alt shortcuts reach their controls, and in the editor Enter, Space,
// Shift+F10 and the menu key open the focused row's channel menu, Enter
// without closing the editor.
TEST_F(PageTest, TheMappingsByKeyboardAlone) {
  using page_driving::press;
  in_prefs_window_with_page([&](DWORD ui, HWND page) {
    auto focused = [&] { return GetDlgCtrlID(page_driving::focus_of(ui)); };
    press({VK_MENU, 'D'});
    EXPECT_EQ(focused(), 1005) << "Alt+D: the driver list";
    EXPECT_EQ(ListView_GetNextItem(GetDlgItem(page, 1005), -1, LVNI_FOCUSED), 0) << "no focus mark in the list";
    EXPECT_EQ(tab_round(ui, GetDlgItem(page, 1005)), (std::vector<int>{1005, 1008, 1010, 1001, 1002, IDOK, IDCANCEL}))
        << "without a mapping selected, Edit and Remove are off the round";

    press({VK_MENU, 'A'});
    HWND editor = wait_editor(ui);
    ASSERT_TRUE(editor) << "Alt+A opened no editor";
    EXPECT_EQ(tab_round(ui, GetDlgItem(editor, IDOK)), (std::vector<int>{IDOK, IDCANCEL, 1003, 1004, 1006, 1005}));
    press({VK_MENU, 'M'});
    HWND channels = GetDlgItem(editor, 1005);
    EXPECT_EQ(page_driving::focus_of(ui), channels) << "Alt+M: the channel list";
    press({VK_DOWN});
    EXPECT_EQ(ListView_GetNextItem(channels, -1, LVNI_FOCUSED), 1);

    // Enter opens row 1's menu under the row; the editor stays open.
    press({VK_RETURN});
    HWND menu = menu_window(ui);
    ASSERT_TRUE(menu) << "Enter opened no menu";
    EXPECT_TRUE(IsWindowVisible(editor)) << "Enter closed the editor";
    RECT row{LVIR_BOUNDS}, shown{};
    SendMessageW(channels, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    MapWindowPoints(channels, nullptr, reinterpret_cast<POINT*>(&row), 2);
    GetWindowRect(menu, &shown);
    EXPECT_LE(std::abs(shown.top - row.bottom), 4) << "the menu is not at row 1";
    for (int i = 0; i < 3; ++i) press({VK_DOWN});  // "<none>": the separator is skipped
    press({VK_RETURN});
    EXPECT_TRUE(wait_until([&] { return rows(channels, 2)[1] == L"<none>"; })) << rows(channels, 2)[1].c_str();
    EXPECT_TRUE(IsWindowVisible(editor));

    press({VK_SPACE});
    ASSERT_TRUE(menu_window(ui)) << "Space opened no menu";
    for (int i = 0; i < 4; ++i) press({VK_DOWN});  // "Left"
    press({VK_RETURN});
    EXPECT_TRUE(wait_until([&] { return rows(channels, 2)[1] == L"Left"; }));

    struct Key {
      const char* name;
      std::initializer_list<WORD> keys;
    } menu_keys[] = {{"Shift+F10", {VK_SHIFT, VK_F10}}, {"the menu key", {VK_APPS}}};
    for (const Key& k : menu_keys) {
      press(k.keys);
      HWND opened = menu_window(ui);
      EXPECT_TRUE(opened) << k.name << " opened no menu";
      press({VK_ESCAPE});
      EXPECT_TRUE(wait_until([&] { return !page_driving::find_window(ui, nullptr, L"#32768"); }));
      EXPECT_TRUE(IsWindowVisible(editor)) << k.name;
    }

    // Enter in the name field is OK.
    press({VK_MENU, 'N'});
    EXPECT_EQ(focused(), 1003);
    press({VK_RETURN});
    EXPECT_TRUE(wait_until([&] { return !IsWindow(editor); })) << "Enter in the name field is not OK";
    EXPECT_EQ(rows(GetDlgItem(page, 1001)), (std::vector<std::wstring>{L"Virtual Eight - my channel mapping"}));
    EXPECT_TRUE(wait_until([&] { return focused() == 1002; }, 2000)) << "the focus is not back on Add New";

    press({VK_MENU, 'M'});
    EXPECT_EQ(focused(), 1001) << "Alt+M: the mapping list";
    EXPECT_EQ(tab_round(ui, GetDlgItem(page, 1005)),
              (std::vector<int>{1005, 1008, 1010, 1001, 1002, 1003, 1004, IDOK, IDCANCEL, kApplyButton}));
    press({VK_MENU, 'E'});
    editor = wait_editor(ui);
    ASSERT_TRUE(editor) << "Alt+E opened no editor";
    EXPECT_EQ(rows(GetDlgItem(editor, 1005), 2), (std::vector<std::wstring>{L"Left", L"Left", L"Center", L"<none>"}));
    press({VK_ESCAPE});
    EXPECT_TRUE(wait_until([&] { return !IsWindow(editor); }));
    EXPECT_TRUE(wait_until([&] { return focused() == 1003; }, 2000)) << "the focus is not back on Edit";

    press({VK_MENU, 'P'});
    EXPECT_EQ(IsDlgButtonChecked(page, 1008), BST_CHECKED) << "Alt+P: the realtime box";
    press({VK_MENU, 'R'});
    HWND question = wait_window(ui, L"Remove channel mapping", L"#32770");
    ASSERT_TRUE(question) << "Alt+R asked nothing";
    EXPECT_EQ(message_text(question), L"Remove the channel mapping \"Virtual Eight - my channel mapping\"?");
    press({VK_RETURN});
    EXPECT_TRUE(wait_until([&] { return !IsWindow(question); }, 2000));
    EXPECT_EQ(ListView_GetItemCount(GetDlgItem(page, 1001)), 0) << "Alt+R and Enter removed nothing";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1003)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1004)));
  });
}

// The editor's name by keyboard, in the host's own preferences window: a
// name cleared or made of spaces is refused with a line, as a taken one is,
// and a name typed stays when another driver is chosen.
TEST_F(PageTest, TheNameByKeyboard) {
  using page_driving::press;
  in_prefs_window_with_page([&](DWORD ui, HWND page) {
    press({VK_MENU, 'A'});
    HWND editor = wait_editor(ui);
    ASSERT_TRUE(editor) << "Alt+A opened no editor";
    HWND name = GetDlgItem(editor, 1003), status = GetDlgItem(editor, 1007);
    press({VK_MENU, 'N'});
    press({VK_CONTROL, 'A'});
    press({VK_BACK});
    EXPECT_EQ(window_text(name), L"");
    press({VK_RETURN});
    EXPECT_TRUE(IsWindow(editor)) << "an empty name was accepted";
    EXPECT_EQ(window_text(status), L"A mapping needs a name: type one.");
    EXPECT_EQ(page_driving::focus_of(ui), name);
    for (int i = 0; i < 3; ++i) press({VK_SPACE});
    EXPECT_EQ(window_text(name), L"   ");
    press({VK_RETURN});
    EXPECT_TRUE(IsWindow(editor)) << "a name of spaces was accepted";
    EXPECT_EQ(window_text(status), L"A mapping needs a name: type one.");
    EXPECT_EQ(page_driving::focus_of(ui), name);

    // The spaces are selected: typing replaces them.
    for (WORD key : {'M', 'I', 'X'}) press({key});
    EXPECT_EQ(window_text(name), L"mix");
    press({VK_MENU, 'D'});
    press({VK_DOWN});
    EXPECT_EQ(SendDlgItemMessageW(editor, 1004, CB_GETCURSEL, 0, 0), 1) << "Down chose no other driver";
    EXPECT_EQ(rows(GetDlgItem(editor, 1005)), (std::vector<std::wstring>{L"Out 1", L"Out 2"}));
    EXPECT_EQ(window_text(name), L"mix") << "the typed name was replaced";
    press({VK_MENU, 'N'});
    press({VK_RETURN});
    EXPECT_TRUE(wait_until([&] { return !IsWindow(editor); })) << "the typed name was refused";
    EXPECT_EQ(rows(GetDlgItem(page, 1001)), (std::vector<std::wstring>{L"mix"}));
  });
}

// Wine draws the caption buttons with the Marlett symbol font; without it the
// screenshots show a close box drawn as the letter "r".
TEST(Screenshots, CaptionButtonsHaveTheirSymbolFont) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  wcscpy(wanted.lfFaceName, L"Marlett");
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(
      dc, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
        *reinterpret_cast<bool*>(found) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  EXPECT_TRUE(found) << "no Marlett font in this Wine prefix: run tools/setup.sh";
}

// The host program: the prefs window applies and saves, and the next run shows
// what was stored.
TEST(HostPrefs, AppliedSettingsAreThereAtTheNextStart) {
  lowpath_test::DriverKey driver_key;
  fake::Script script(listing_script(kTwoDrivers).c_str());
  std::wstring config = fake::temp_path(L"lowpath_prefs_") + L".cfg";
  auto run = [&](const std::wstring& script_steps, std::string& out) {
    std::wstring out_file = config + L".out";
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    corekit::win::unique_file_handle f(
        CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    std::wstring cmd =
        L"\"" + folder() + L"twhost.exe\" --config \"" + config + L"\" prefs --script \"" + script_steps + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = f.get();
    si.hStdError = f.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
    corekit::win::unique_handle process(pi.hProcess), thread(pi.hThread);
    f.reset();
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    std::vector<uint8_t> bytes;
    twhost::read_config_file(out_file, bytes);
    out.assign(bytes.begin(), bytes.end());
    DeleteFileW(out_file.c_str());
    return static_cast<int>(code);
  };
  std::string out;
  EXPECT_EQ(run(L"click=1002;editor=ok;click=1008;ok", out), 0) << out;
  std::vector<uint8_t> stored;
  ASSERT_TRUE(twhost::read_config_file(config, stored));
  Saved s = decode(stored);
  EXPECT_EQ(s.realtime, 1);
  ASSERT_EQ(s.mappings.size(), 1u);
  EXPECT_EQ(s.mappings[0].name, "Virtual Eight - my channel mapping");

  EXPECT_EQ(run(L"list=1001;checked=1008;cancel", out), 1) << out;
  EXPECT_NE(out.find("list 1001: 1 rows"), std::string::npos) << out;
  EXPECT_NE(out.find("  Virtual Eight - my channel mapping"), std::string::npos) << out;
  EXPECT_NE(out.find("check box 1008: checked"), std::string::npos) << out;

  // A second mapping, selected once added, removed after Remove's question.
  EXPECT_EQ(run(L"click=1002;editor=ok;list=1001;click=1004;answer=yes;list=1001;ok", out), 0) << out;
  EXPECT_NE(out.find("list 1001: 2 rows"), std::string::npos) << out;
  EXPECT_NE(out.find("list 1001: 1 rows"), std::string::npos) << "Remove did not remove: " << out;
  ASSERT_TRUE(twhost::read_config_file(config, stored));
  EXPECT_EQ(decode(stored).mappings.size(), 1u);
  DeleteFileW(config.c_str());
}

}  // namespace
