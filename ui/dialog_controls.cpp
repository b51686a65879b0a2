// The separator control, header font, list view helpers, dialog hook and the
// dialog binding.
#include "ui/dialog_controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "corekit/service_lookup.h"
#include "corekit/wide.h"
#include "tunewright/guids.h"
#include "tunewright/host_services.h"
#include "tunewright/shared.h"
#include "ui/resource_ids.h"

namespace lowpath::ui {

namespace {

// Null counts as an empty string, so the list helpers below accept a null text and still have a
// buffer to point the control at.
std::wstring wide(const char* text) {
  return corekit::wide(text ? text : "");
}

// Unregisters the class when the module unloads, if this process registered it.
struct SeparatorClassRegistration {
  // Set only after RegisterClassExW has succeeded. If the registration fails, the destructor
  // leaves the class alone.
  bool registered = false;
  ~SeparatorClassRegistration() {
    if (registered) UnregisterClassW(kSeparatorClass, component_module());
  }
};
SeparatorClassRegistration g_separator_class;

// Reads the slot that cbWndExtra reserves. It is null before WM_NCCREATE and again once
// WM_NCDESTROY has cleared it, so window_proc must test the answer.
SeparatorControl* control_of(HWND window) {
  return reinterpret_cast<SeparatorControl*>(GetWindowLongPtrW(window, 0));
}

bool has_mnemonic(HWND window) {
  return (GetWindowLongW(window, GWL_STYLE) & SEPARATOR_MNEMONIC) != 0;
}

// The caption as a label shows it: "&&" is one "&", a single "&" is not shown.
std::wstring without_prefix(const wchar_t* caption, int length) {
  std::wstring shown;
  for (int i = 0; i < length; ++i) {
    // Skips the ampersand and takes the character after it as it is: "&File" gives "File" and
    // "A&&B" gives "A&B". An ampersand at the very end has nothing after it and is kept.
    if (caption[i] == L'&' && i + 1 < length) ++i;
    shown += caption[i];
  }
  return shown;
}

}  // namespace

HMODULE component_module() {
  HMODULE module = nullptr;
  // The address of this function identifies the module that contains it. The reference count is
  // left unchanged, so the caller must not free the handle.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&component_module), &module);
  return module;
}

void register_separator_class() {
  // After a failed registration the flag is still false, so the next call tries again.
  if (g_separator_class.registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // The line's length and height depend on the client size, so a change of either dimension must
  // repaint the whole control.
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
    // The message then goes on to the switch, whose default passes it to DefWindowProcW. That call
    // is needed: it stores the caption and lets the creation continue.
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new SeparatorControl(window)));
  } else if (message == WM_NCDESTROY) {
    SeparatorControl* control = control_of(window);
    // Cleared before the delete, so that a message arriving later finds null and gets the default
    // handling instead of a dead object.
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
    case WM_GETDLGCODE:
      // A label to the dialog, whose shortcut then moves to the next control.
      return has_mnemonic(window) ? DLGC_STATIC : DefWindowProcW(window, message, wparam, lparam);
    case WM_UPDATEUISTATE:
      // The invalidation only queues a paint. DefWindowProcW has updated the state by the time
      // paint() asks whether the underline is hidden; WM_SETTEXT relies on the same order.
      InvalidateRect(window, nullptr, TRUE);
      return DefWindowProcW(window, message, wparam, lparam);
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
  // A caption longer than 511 characters is cut to fit the buffer with its terminator.
  GetWindowTextW(window_, caption, 512);
  int length = static_cast<int>(wcsnlen(caption, 511));
  RECT client;
  GetClientRect(window_, &client);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  // Asks the parent as a static control would, so the background matches the dialog. It comes
  // after the default colours are set, so the parent can replace them in the device context. The
  // class has no background brush, so this fill is what erases the old caption.
  auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(window_), WM_CTLCOLORSTATIC,
                                                     reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window_)));
  if (brush) FillRect(dc, &client, brush);
  HGDIOBJ previous = font_ ? SelectObject(dc, font_) : nullptr;
  const bool mnemonic = has_mnemonic(window_);
  if (length > 0) {
    // Set after the parent was asked, so that grey wins over the parent's colour.
    if (!IsWindowEnabled(window_)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    RECT text_rect = client;
    UINT prefix = DT_NOPREFIX;
    // Zero draws the shortcut letter underlined; DT_HIDEPREFIX still removes the ampersand but
    // leaves out the underline.
    if (mnemonic) prefix = (SendMessageW(window_, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) ? DT_HIDEPREFIX : 0;
    DrawTextW(dc, caption, length, &text_rect, DT_LEFT | DT_SINGLELINE | DT_VCENTER | prefix | DT_END_ELLIPSIS);
  }
  // The measuring call counts ampersands as ordinary characters, so it must get the text as drawn,
  // or the line would start too far right.
  std::wstring shown = mnemonic ? without_prefix(caption, length) : std::wstring(caption, length);
  SIZE caption_size{}, reference_size{};
  if (GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &caption_size) &&
      GetTextExtentPoint32W(dc, L"#", 2, &reference_size)) {
    // With a caption 80 pixels wide and a reference of 16, the gap is 4 and the line starts at 84.
    // An empty caption has no gap, and the line spans the control.
    LONG gap = caption_size.cx > 0 ? reference_size.cx / 4 : 0;
    if (caption_size.cx + gap < client.right - client.left) {
      // Only the top edge of this rectangle is drawn, so its top sets the line's height and its
      // bottom has no effect.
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
  // The height may be negative (character height) or positive (cell height), and scaling keeps the
  // sign: -11 becomes -14, 12 becomes 16.
  auto scaled = static_cast<LONG>(std::lround(h * 1.3));
  if (scaled == 0) scaled = h < 0 ? -1 : (h > 0 ? 1 : 0);
  description.lfHeight = scaled;
  description.lfWeight = FW_BOLD;
  return CreateFontIndirectW(&description);
}

int32_t list_insert_item(HWND list, uint32_t index, const char* text) {
  std::wstring item_text = wide(text);
  // Indexes start at zero, so the count is the place after the last item: with 5 items the new one
  // gets index 5.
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
  // MapDialogRect needs a dialog window, so the list must be a direct child of the dialog. At a
  // base width of 6 pixels, 100 units become 150 pixels.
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

void fit_list_column(HWND list) {
  // The one column spans the list: a row too long for it ends with an
  // ellipsis, and the rows never wrap into a second column.
  RECT client{};
  // The client area leaves out a vertical scroll bar, so the width is right only if measured after
  // the rows are filled in.
  GetClientRect(list, &client);
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(client.right - client.left, 0));
  InvalidateRect(list, nullptr, TRUE);
}

namespace {

// The row tips of one list: the tooltip, and the row it now shows.
struct RowTips {
  HWND tooltip;
  int row = -1;
};

std::wstring row_text(HWND list, int row) {
  wchar_t text[512] = {};
  LVITEMW item{};
  item.iSubItem = 0;
  item.pszText = text;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return text;
}

// The row under the pointer, if its text is wider than its label shows.
int cut_row_at(HWND list, POINT at) {
  LVHITTESTINFO hit{};
  hit.pt = at;
  int row = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (row < 0 || !(hit.flags & LVHT_ONITEM)) return -1;
  // The first member carries the request for the label's part; the list then overwrites the whole
  // rectangle with the bounds.
  RECT label{LVIR_LABEL};
  if (!SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&label))) return -1;
  std::wstring text = row_text(list, row);
  int width = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
  // The label's own margins, as the list draws it.
  const int margins = 4 * GetSystemMetrics(SM_CXEDGE);
  // With an edge of 2 pixels the margins are 8: a text of 195 in a label of 200 needs 203 and
  // counts as cut.
  return width + margins > label.right - label.left ? row : -1;
}

LRESULT CALLBACK row_tips_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  auto* tips = reinterpret_cast<RowTips*>(data);
  switch (message) {
    case WM_MOUSEMOVE: {
      int row = cut_row_at(list, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      // Within one row nothing is updated, or each small movement would take the tip away again.
      if (row == tips->row) break;
      tips->row = row;
      SendMessageW(tips->tooltip, TTM_POP, 0, 0);
      std::wstring text = row >= 0 ? row_text(list, row) : std::wstring();
      TOOLINFOW tool{};
      tool.cbSize = sizeof(tool);
      // The window and the id must equal those given in add_row_tips, because the tooltip finds
      // its tool by them.
      tool.hwnd = list;
      tool.uId = reinterpret_cast<UINT_PTR>(list);
      tool.lpszText = text.data();
      SendMessageW(tips->tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
      // Its window text too, for whoever reads the screen.
      SetWindowTextW(tips->tooltip, text.c_str());
      SendMessageW(tips->tooltip, TTM_ACTIVATE, row >= 0, 0);
      break;
    }
    case WM_NCDESTROY:
      // The data is freed here, after the subclass is removed. The message still goes on to
      // DefSubclassProc, which does not use tips.
      RemoveWindowSubclass(list, &row_tips_proc, 0);
      delete tips;
      break;
    default:
      break;
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

}  // namespace

void add_row_tips(HWND list) {
  // Owned by the list, so it goes with it.
  HWND tooltip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, list, nullptr, component_module(), nullptr);
  if (!tooltip) return;
  wchar_t empty[] = L"";
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = list;
  tool.uId = reinterpret_cast<UINT_PTR>(list);
  tool.lpszText = empty;
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // Inactive until row_tips_proc finds the pointer over a cut row.
  SendMessageW(tooltip, TTM_ACTIVATE, FALSE, 0);
  auto* tips = new RowTips{tooltip};
  // Once installed, the subclass owns tips and frees it at WM_NCDESTROY; if that fails, both are
  // released here and the list works without tips.
  if (!SetWindowSubclass(list, &row_tips_proc, 0, reinterpret_cast<DWORD_PTR>(tips))) {
    delete tips;
    DestroyWindow(tooltip);
  }
}

void mark_focus_row(HWND list) {
  if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 0) return;
  // A row that already has the focus keeps it.
  if (SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) >= 0) return;
  LVITEMW state{};
  state.stateMask = LVIS_FOCUSED;
  state.state = LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
}

void select_row(HWND list, int row) {
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
  SendMessageW(list, LVM_SETSELECTIONMARK, 0, row);
  SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE);
}

void answer_busy_cursor(HWND dialog, INT_PTR& result) {
  SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
  // The dialog procedure's own return value only says that the message was handled; the answer
  // itself goes in this slot. TRUE ends the cursor processing, so the control under the pointer
  // does not set its own cursor.
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
  result = TRUE;
}

void end_busy_cursor(HWND dialog) {
  POINT at;
  if (!GetCursorPos(&at)) return;
  HWND under = WindowFromPoint(at);
  // A pointer over another window is not this dialog's to change.
  if (!under || (under != dialog && !IsChild(dialog, under))) return;
  LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
  // Imitates what a mouse move sends. Default handling asks the parent first, so the dialog must
  // have stopped answering with the busy cursor before this is called.
  SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(hit, WM_MOUSEMOVE));
}

DialogHook::DialogHook() : hook_(corekit::get_optional_ui_service(tw_guids::dialog_hook_class)) {}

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
  // Messages that come before WM_INITDIALOG find no object and get the default handling.
  if (!object) return FALSE;
  INT_PTR result = FALSE;
  bool handled = false;
  // No exception may pass into the system's dialog code. After a throw the message counts as
  // unhandled, and a result already written is dropped.
  try {
    handled = object->handle(message, wparam, lparam, result);
  } catch (const std::exception& e) {
    if (tw_fatal_exception_filter(e.what())) handled = false;
  }
  // Done even if the handler threw. The binding is cleared first and window_gone() comes last, as
  // nothing touches the object after it.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    object->window_ = nullptr;
    object->window_gone();
  }
  return handled ? result : FALSE;
}

}  // namespace lowpath::ui
