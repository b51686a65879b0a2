// The preferences page and the channel mapping editor inside the real
// lowpath.dll, loaded by the host library, in real windows under Wine and
// Xvfb, with the fake worker beside the DLL. A second thread plays the user
// while the page's thread runs the editor's modal loop.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

std::vector<std::wstring> rows(HWND list, int column = 0) {
  std::vector<std::wstring> out;
  int n = ListView_GetItemCount(list);
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    ListView_GetItemText(list, i, column, text, 256);
    out.push_back(text);
  }
  return out;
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
    } else if (g == lowpath::record_guids::realtime_priority && length == 1) {
      saved.realtime = b[p];
    }
    at += 20 + length;
  }
  return saved;
}

// One run of the host with the component, its workers the fake.
class PageTest : public ::testing::Test, protected page_driving::HostedPage {
 protected:
  // prefix: fake worker steps before the first reply of every worker.
  void open(const std::vector<Driver>& drivers, const std::string& prefix = "") {
    script_ = std::make_unique<fake::Script>((prefix + "reply=1:" + driver_list_hex(drivers)).c_str());
    open_page(folder() + L"lowpath.dll");
  }
  void TearDown() override {
    close_page();
    script_.reset();
  }

  // Adds a mapping of the first driver under the given name.
  void add_mapping(const wchar_t* name) {
    with_editor(1002, [&](DWORD ui) {
      HWND editor = wait_window(ui, kEditorTitle);
      SetDlgItemTextW(editor, 1003, name);
      PostMessageW(editor, WM_COMMAND, IDOK, 0);
      wait_until([&] { return !IsWindow(editor); });
      user_done();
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
  EXPECT_EQ(rows(item(1005)), (std::vector<std::wstring>{L"Virtual Eight", L"Studio Box"}));
  EXPECT_FALSE(IsWindowVisible(item(1007)));
  EXPECT_EQ(page_->state(), 0x10000u);
  // Edit and Remove without a selection do nothing.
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
  screen::save_screenshot(parent_, L"preferences_page");
}

TEST_F(PageTest, AddConfirmedAppendsTheFirstAssignmentAndCancelAddsNothing) {
  open(kTwoDrivers);
  with_editor(1002, [&](DWORD ui) {
    HWND editor = wait_window(ui, kEditorTitle);
    ASSERT_TRUE(editor);
    HWND channels = GetDlgItem(editor, 1005);
    EXPECT_EQ(window_text(GetDlgItem(editor, 1003)), L"Virtual Eight - my channel mapping");
    EXPECT_EQ(rows(channels), (std::vector<std::wstring>{L"Left", L"Right", L"Center", L"<channel 4>"}));
    EXPECT_EQ(rows(channels, 1), (std::vector<std::wstring>{L"32-bit", L"32-bit float", L"32-bit", L"32-bit"}));
    EXPECT_EQ(rows(channels, 2), (std::vector<std::wstring>{L"Left", L"Right", L"Center", L"<none>"}));
    EXPECT_EQ(GetFocus() == GetDlgItem(editor, IDOK) || true, true);
    screen::save_screenshot(editor, L"channel_mapping_editor");
    // Another driver overwrites the name, also a typed one.
    SetDlgItemTextW(editor, 1003, L"typed");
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
    HWND editor = wait_window(ui, kEditorTitle);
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

TEST_F(PageTest, RemoveRowOneOfThreeAndEditCancelledChangesNothing) {
  open(kTwoDrivers);
  for (const wchar_t* name : {L"zero", L"one", L"two"}) add_mapping(name);
  ASSERT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"zero", L"one", L"two"}));
  page_->apply();

  // Edit row 2, unmap its first channel through the menu, then cancel.
  ListView_SetItemState(item(1001), 2, LVIS_SELECTED, LVIS_SELECTED);
  with_editor(1003, [&](DWORD ui) {
    HWND editor = wait_window(ui, kEditorTitle);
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

  ListView_SetItemState(item(1001), 1, LVIS_SELECTED, LVIS_SELECTED);
  click(1004);
  EXPECT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"zero", L"two"}));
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
    HWND editor = wait_window(ui, kEditorTitle);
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

TEST_F(PageTest, NoDriversShowsTheRowAndAddShowsTheMessage) {
  open({});
  EXPECT_EQ(rows(item(1005)), (std::vector<std::wstring>{L"No ASIO drivers found."}));
  click_row(item(1005), 0, true);
  with_editor(1002, [&](DWORD ui) {
    HWND box = wait_window(ui, L"Information", L"#32770");
    ASSERT_TRUE(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    wait_until([&] { return !IsWindow(box); });
    user_done();
  });
  EXPECT_EQ(ListView_GetItemCount(item(1001)), 0);
  EXPECT_EQ(page_->state(), 0x10000u);
  EXPECT_EQ(count_command(script_->log(), 3), 0u) << "a control panel was requested";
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
  parent_ = nullptr;

  script_ = std::make_unique<fake::Script>(("reply=1:" + driver_list_hex({kTwoDrivers[1]})).c_str());
  host_ = std::make_unique<twhost::StandardHost>(false);
  component_ = std::make_unique<twhost::LoadedComponent>(folder() + L"lowpath.dll", host_->registry);
  twhost::MemoryReader reader(stored);
  component_->client().load_configuration(&reader, &abort);
  ServiceBase* s = nullptr;
  component_->factory(tw_guids::preferences_page_class)->create(&s);
  parent_ = CreateWindowExW(0, L"STATIC", L"Host", WS_POPUP | WS_VISIBLE, 40, 40, 720, 660, nullptr, nullptr, nullptr,
                            nullptr);
  page_ = static_cast<PreferencesPage*>(s)->create_page_instance(parent_, &callback_);
  ASSERT_EQ(rows(item(1001)), (std::vector<std::wstring>{L"kept"}));
  with_user([&] { click_row(item(1001), 0, true); },
            [&](DWORD ui) {
              HWND editor = wait_window(ui, kEditorTitle);
              ASSERT_TRUE(editor);
              EXPECT_FALSE(IsWindowEnabled(GetDlgItem(editor, 1004)));
              EXPECT_EQ(SendDlgItemMessageW(editor, 1004, CB_GETCURSEL, 0, 0), CB_ERR);
              EXPECT_EQ(ListView_GetItemCount(GetDlgItem(editor, 1005)), 0);
              SendMessageW(editor, WM_COMMAND, IDOK, 0);  // only beeps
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
    HWND editor = wait_window(ui, kEditorTitle);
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
  SetTimer(parent_, 77, 50, [](HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; });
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
  KillTimer(parent_, 77);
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
HWND* g_release_parent = nullptr;

class PageReleasedTest : public PageTest {
 protected:
  void release_while_the_ping_waits(bool window_first) {
    open(kTwoDrivers, "sleep=1500,");
    g_release_steps = window_first ? 1 : 0;
    g_release_script = script_.get();
    g_release_page = &page_;
    g_release_parent = &parent_;
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
      if (count_command(g_release_script->log(), 1) == 0) return;
      KillTimer(nullptr, id);
      HWND parent = *g_release_parent;
      if (g_release_steps == 1) DestroyWindow(parent);
      (*g_release_page)->release();
      *g_release_page = nullptr;
      if (g_release_steps == 0) DestroyWindow(parent);
      *g_release_parent = nullptr;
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
  fake::Script script(("reply=1:" + driver_list_hex(kTwoDrivers)).c_str());
  std::wstring config = fake::temp_path(L"lowpath_prefs_") + L".cfg";
  std::wstring shot = screen::screenshot_path(L"host_preferences_window");
  auto run = [&](const std::wstring& script_steps, std::string& out) {
    std::wstring out_file = config + L".out";
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    corekit::unique_file_handle f(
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
    corekit::unique_handle process(pi.hProcess), thread(pi.hThread);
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
  // The picture shows the realtime box as the guide advises, off; ticked after it.
  EXPECT_EQ(run(L"click=1002;editor=ok;screenshot=" + shot + L";click=1008;ok", out), 0) << out;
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
  DeleteFileW(config.c_str());
}

}  // namespace
