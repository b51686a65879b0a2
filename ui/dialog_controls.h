// What the two dialogs share: the separator control, the header font, list
// view filling in UTF-8, the host's dialog hook, and the binding of a dialog
// window to the object that handles its messages.
#pragma once
#include <windows.h>

#include <cstdint>

#include "corekit/service_ref.h"
#include "corekit/win/handle.h"
#include "tunewright/service.h"

namespace lowpath::ui {

inline constexpr const wchar_t* kSeparatorClass = L"tunewright:separator";

// One per separator window; the font is borrowed, never deleted here.
class SeparatorControl {
 public:
  explicit SeparatorControl(HWND window) : window_(window) {}
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void paint();
  HWND window_;
  HFONT font_ = nullptr;
};

// Once per process, in the component's module; the result is ignored.
void register_separator_class();
HMODULE component_module();

// The font's attributes, 1.3 times as high and bold; owned by the caller.
HFONT make_header_font(HFONT font);

// 0xFFFFFFFF: after the last item. Answer the list view's index, or -1.
int32_t list_insert_item(HWND list, uint32_t index, const char* text);
// A left-aligned column; the width in the parent dialog's units.
int32_t list_insert_column(HWND list, uint32_t column, const char* header, uint32_t width_dialog_units);
bool list_set_item_text(HWND list, uint32_t item, uint32_t column, const char* text);
// A list of one column without a header: the column as wide as the list,
// redrawn after the rows changed.
void fit_list_column(HWND list);
// A row whose text the list shows cut (with an ellipsis) shows whole in a
// tip while the pointer is over it.
void add_row_tips(HWND list);
// A list that takes the keyboard with no row focused: the first row gets the
// focus mark (not the selection), so that the user sees where the keys act.
void mark_focus_row(HWND list);
// The one selected row, focused and scrolled into view.
void select_row(HWND list, int row);

// A dialog that works in the background but can be used meanwhile: its answer
// to WM_SETCURSOR, over it and its controls, the pointer that says so.
void answer_busy_cursor(HWND dialog, INT_PTR& result);
// The work is done: the pointer over the dialog becomes its control's own
// again without waiting for the mouse to move.
void end_busy_cursor(HWND dialog);

// The host's hook for one dialog object, empty when the host has none.
class DialogHook {
 public:
  DialogHook();
  // At the dialog's initialisation, before anything else.
  void hand_over(HWND dialog);
  void release() { hook_.reset(); }

 private:
  corekit::service_ref<ServiceBase> hook_;
};

// A dialog window bound to the object that handles its messages. The object
// is bound at the initialisation message; handlers run behind a guard that
// hands an escaping exception to the host's fatal-exception filter.
class DialogObject {
 protected:
  DialogObject() = default;
  ~DialogObject() = default;
  DialogObject(const DialogObject&) = delete;
  DialogObject& operator=(const DialogObject&) = delete;

  // Pass this as the creation parameter of the dialog.
  static INT_PTR CALLBACK dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // True when handled; result is then the dialog procedure's answer.
  virtual bool handle(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) = 0;
  // After the final destruction message, once the binding has ended.
  virtual void window_gone() {}

  HWND window_ = nullptr;
};

}  // namespace lowpath::ui
