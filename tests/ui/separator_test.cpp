// The separator control drawn for real, checked on its pixels; the header
// font and the list view helpers on real controls.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>

#include "corekit/win/handle.h"
#include "screen_pixels.h"
#include "ui/dialog_controls.h"
#include "ui/resource_ids.h"

namespace {

// A top-level window holding one separator of the given size.
class SeparatorWindow {
 public:
  SeparatorWindow(const wchar_t* caption, int width, int height = 20, DWORD style = 0) {
    lowpath::ui::register_separator_class();
    parent_.reset(CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 100, 100, width + 20,
                                  height + 20, nullptr, nullptr, nullptr, nullptr));
    control_ = CreateWindowExW(0, lowpath::ui::kSeparatorClass, caption, WS_CHILD | WS_VISIBLE | style, 10, 10, width,
                               height, parent_.get(), nullptr, lowpath::ui::component_module(), nullptr);
    font_.reset(lowpath::ui::make_header_font(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))));
    SendMessageW(control_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
  }
  HWND control() const { return control_; }

  // Pixels unlike the background, on one row.
  int ink_on_row(const screen::Pixels& p, int y, COLORREF colour) const {
    int n = 0;
    for (int x = 0; x < p.width; ++x) n += p.at(x, y) == colour;
    return n;
  }

 private:
  // The font outlives the windows that draw with it.
  corekit::win::unique_font font_;
  corekit::win::unique_window parent_;
  HWND control_ = nullptr;
};

bool any_pixel(const screen::Pixels& p, COLORREF colour, int x_end) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < x_end && x < p.width; ++x)
      if (p.at(x, y) == colour) return true;
  return false;
}

// Where the etched line starts: the first shadow pixel on the middle row.
int line_start(const screen::Pixels& p) {
  for (int x = 0; x < p.width; ++x)
    if (p.at(x, p.height / 2) == GetSysColor(COLOR_BTNSHADOW)) return x;
  return -1;
}

TEST(Separator, CaptionThenEtchedLineAtTheMiddle) {
  SeparatorWindow w(L"ASIO drivers", 300);
  screen::Pixels p = screen::client_pixels(w.control());
  ASSERT_EQ(p.height, 20);
  COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  EXPECT_TRUE(any_pixel(p, GetSysColor(COLOR_WINDOWTEXT), 100)) << "no caption";
  // The etched edge: a shadow row at the middle and a light row under it, from
  // just after the caption to the right edge.
  int mid = p.height / 2;
  int first = -1;
  for (int x = 0; x < p.width && first < 0; ++x)
    if (p.at(x, mid) == shadow) first = x;
  ASSERT_GT(first, 20) << "line starts inside the caption";
  EXPECT_LT(first, 150);
  EXPECT_EQ(p.at(p.width - 1, mid), shadow);
  EXPECT_EQ(p.at(p.width - 1, mid + 1), light);
  EXPECT_NE(p.at(p.width - 1, mid - 1), shadow);
  screen::save_screenshot(GetParent(w.control()), L"separator");
}

TEST(Separator, TooNarrowCaptionHasNoLine) {
  SeparatorWindow w(L"Custom channel mappings", 60);
  screen::Pixels p = screen::client_pixels(w.control());
  EXPECT_EQ(w.ink_on_row(p, p.height / 2 + 1, GetSysColor(COLOR_BTNHIGHLIGHT)), 0);
  EXPECT_TRUE(any_pixel(p, GetSysColor(COLOR_WINDOWTEXT), 60));
}

TEST(Separator, DisabledCaptionIsGreyAndNewTextRepaints) {
  SeparatorWindow w(L"Mappings", 320);
  COLORREF text = GetSysColor(COLOR_WINDOWTEXT), grey = GetSysColor(COLOR_GRAYTEXT);
  ASSERT_NE(text, grey);
  EnableWindow(w.control(), FALSE);
  screen::Pixels disabled = screen::client_pixels(w.control());
  EXPECT_FALSE(any_pixel(disabled, text, 200));
  EXPECT_TRUE(any_pixel(disabled, grey, 200));
  EnableWindow(w.control(), TRUE);
  EXPECT_TRUE(any_pixel(screen::client_pixels(w.control()), text, 200));

  // The line starts after the caption, so a longer caption moves it right.
  int before = line_start(screen::client_pixels(w.control()));
  SetWindowTextW(w.control(), L"Mappings and more");
  UpdateWindow(w.control());
  EXPECT_GT(line_start(screen::client_pixels(w.control())), before + 30);
  EXPECT_EQ(SendMessageW(w.control(), WM_GETFONT, 0, 0) != 0, true);
}

// With the style, the caption is a label: "&" marks its shortcut and is not
// drawn, so the line starts where it does without it; the dialog manager
// takes it for a label. Without the style "&" is drawn as it is.
TEST(Separator, ACaptionWithAShortcutIsALabel) {
  // One at a time: they would cover each other on the screen.
  auto start_of = [](const wchar_t* caption, DWORD style, LRESULT* code) {
    SeparatorWindow w(caption, 300, 20, style);
    *code = SendMessageW(w.control(), WM_GETDLGCODE, 0, 0);
    return line_start(screen::client_pixels(w.control()));
  };
  LRESULT plain_code = 0, label_code = 0, literal_code = 0;
  int start = start_of(L"Mappings", 0, &plain_code);
  ASSERT_GT(start, 0);
  EXPECT_EQ(start_of(L"&Mappings", SEPARATOR_MNEMONIC, &label_code), start);
  EXPECT_GT(start_of(L"&Mappings", 0, &literal_code), start + 2) << "the \"&\" is not drawn";
  EXPECT_TRUE(label_code & DLGC_STATIC);
  EXPECT_FALSE(literal_code & DLGC_STATIC);
}

TEST(HeaderFont, HeightTimesOnePointThreeAndBold) {
  const struct { LONG height, expected; } cases[] = {{-11, -14}, {-8, -10}, {1, 1}, {0, 0}, {-1, -1}, {10, 13}, {5, 7}};
  for (const auto& c : cases) {
    LOGFONTW in{};
    in.lfHeight = c.height;
    in.lfItalic = TRUE;
    wcscpy(in.lfFaceName, L"Tahoma");
    HFONT base = CreateFontIndirectW(&in);
    corekit::win::unique_font header(lowpath::ui::make_header_font(base));
    LOGFONTW out{};
    GetObjectW(header.get(), sizeof(out), &out);
    EXPECT_EQ(out.lfHeight, c.expected) << "height " << c.height;
    EXPECT_EQ(out.lfWeight, FW_BOLD);
    EXPECT_TRUE(out.lfItalic);
    EXPECT_STREQ(out.lfFaceName, L"Tahoma");
    DeleteObject(base);
  }
}

TEST(ListHelpers, AppendAtTheEndAndCellTexts) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  corekit::win::unique_window list_window(
      CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(list_window);
  HWND list = list_window.get();
  EXPECT_EQ(lowpath::ui::list_insert_column(list, 0, "Device channel", 85), 0);
  EXPECT_EQ(lowpath::ui::list_insert_column(list, 1, "", 50), 1);
  for (const char* t : {"a", "b", "c"}) lowpath::ui::list_insert_item(list, 0xFFFFFFFFu, t);
  EXPECT_EQ(lowpath::ui::list_insert_item(list, 0xFFFFFFFFu,
                                          "Gr\xc3\xbc\xc3\x9f"
                                          "e"),
            3);
  wchar_t text[32] = {};
  ListView_GetItemText(list, 3, 0, text, 32);
  EXPECT_STREQ(text, L"Gr\u00fc\u00dfe");
  EXPECT_TRUE(lowpath::ui::list_set_item_text(list, 1, 1, "32-bit"));
  ListView_GetItemText(list, 1, 1, text, 32);
  EXPECT_STREQ(text, L"32-bit");
}

}  // namespace
