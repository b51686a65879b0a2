// The separator control, header font, list view helpers, dialog hook and the
// dialog binding.
#include "ui/dialog_controls.h"

#include <commctrl.h>

#include <cmath>
#include <exception>
#include <string>

#include "corekit/service_lookup.h"
#include "corekit/wide.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"
#include "tunewright/shared.h"

namespace lowpath {

namespace {

std::wstring wide(const char* text) {
  return corekit::wide(text ? text : "");
}

// Unregisters the class when the module unloads, if this process registered it.
struct SeparatorClassRegistration {
  bool registered = false;
  ~SeparatorClassRegistration() {
    if (registered) UnregisterClassW(kSeparatorClass, component_module());
  }
};
SeparatorClassRegistration g_separator_class;

SeparatorControl* control_of(HWND window) {
  return reinterpret_cast<SeparatorControl*>(GetWindowLongPtrW(window, 0));
}

}  // namespace

HMODULE component_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&component_module), &module);
  return module;
}

void register_separator_class() {
  if (g_separator_class.registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &SeparatorControl::window_proc;
  wc.cbWndExtra = sizeof(SeparatorControl*);
  wc.hInstance = component_module();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kSeparatorClass;
  g_separator_class.registered = RegisterClassExW(&wc) != 0;
}

LRESULT CALLBACK SeparatorControl::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new SeparatorControl(window)));
  } else if (message == WM_NCDESTROY) {
    SeparatorControl* control = control_of(window);
    SetWindowLongPtrW(window, 0, 0);
    delete control;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  SeparatorControl* control = control_of(window);
  if (!control) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_PAINT:
      control->paint();
      return 0;
    case WM_ENABLE:
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      control->font_ = reinterpret_cast<HFONT>(wparam);
      if (LOWORD(lparam)) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(control->font_);
    case WM_SETTEXT:
      InvalidateRect(window, nullptr, TRUE);
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void SeparatorControl::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window_, &ps);
  wchar_t caption[512] = {};
  GetWindowTextW(window_, caption, 512);
  int length = static_cast<int>(wcsnlen(caption, 511));
  RECT client;
  GetClientRect(window_, &client);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(window_), WM_CTLCOLORSTATIC,
                                                     reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window_)));
  if (brush) FillRect(dc, &client, brush);
  HGDIOBJ previous = font_ ? SelectObject(dc, font_) : nullptr;
  if (length > 0) {
    if (!IsWindowEnabled(window_)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    RECT text_rect = client;
    DrawTextW(dc, caption, length, &text_rect, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  SIZE caption_size{}, reference_size{};
  if (GetTextExtentPoint32W(dc, caption, length, &caption_size) &&
      GetTextExtentPoint32W(dc, L"#", 2, &reference_size)) {
    LONG gap = caption_size.cx > 0 ? reference_size.cx / 4 : 0;
    if (caption_size.cx + gap < client.right - client.left) {
      RECT line{client.left + caption_size.cx + gap, (client.top + client.bottom) / 2, client.right, client.bottom};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    }
  }
  if (previous) SelectObject(dc, previous);
  EndPaint(window_, &ps);
}

HFONT make_header_font(HFONT font) {
  LOGFONTW description{};
  GetObjectW(font, sizeof(description), &description);
  LONG h = description.lfHeight;
  auto scaled = static_cast<LONG>(std::lround(h * 1.3));
  if (scaled == 0) scaled = h < 0 ? -1 : (h > 0 ? 1 : 0);
  description.lfHeight = scaled;
  description.lfWeight = FW_BOLD;
  return CreateFontIndirectW(&description);
}

int32_t list_insert_item(HWND list, uint32_t index, const char* text) {
  std::wstring item_text = wide(text);
  if (index == 0xFFFFFFFFu) index = static_cast<uint32_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = static_cast<int>(index);
  item.pszText = item_text.data();
  item.lParam = 0;
  return static_cast<int32_t>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

int32_t list_insert_column(HWND list, uint32_t column, const char* header, uint32_t width_dialog_units) {
  std::wstring header_text = wide(header);
  RECT width{0, 0, static_cast<LONG>(width_dialog_units), 0};
  MapDialogRect(GetParent(list), &width);
  LVCOLUMNW c{};
  c.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
  c.fmt = LVCFMT_LEFT;
  c.cx = width.right;
  c.pszText = header_text.data();
  return static_cast<int32_t>(SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&c)));
}

bool list_set_item_text(HWND list, uint32_t item, uint32_t column, const char* text) {
  std::wstring cell = wide(text);
  LVITEMW lv{};
  lv.iSubItem = static_cast<int>(column);
  lv.pszText = cell.data();
  return SendMessageW(list, LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv)) != FALSE;
}

DialogHook::DialogHook() : hook_(get_optional_ui_service(tw_guids::dialog_hook_class)) {}

void DialogHook::hand_over(HWND dialog) {
  if (!hook_) return;
  auto* hook = static_cast<HostDialogHook*>(hook_.get());
  hook->attach_window(dialog);
  hook->style_window(dialog);
}

INT_PTR CALLBACK DialogObject::dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DialogObject* object = nullptr;
  if (message == WM_INITDIALOG) {
    object = reinterpret_cast<DialogObject*>(lparam);
    object->window_ = window;
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(object));
  } else {
    object = reinterpret_cast<DialogObject*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (!object) return FALSE;
  INT_PTR result = FALSE;
  bool handled = false;
  try {
    handled = object->handle(message, wparam, lparam, result);
  } catch (const std::exception& e) {
    if (tw_fatal_exception_filter(e.what())) handled = false;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    object->window_ = nullptr;
    object->window_gone();
  }
  return handled ? result : FALSE;
}

}  // namespace lowpath
