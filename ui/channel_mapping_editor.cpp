// The channel mapping editor: refill with the first assignment, the channel
// menu, the test signal and its timer, and Confirm.
#include "ui/channel_mapping_editor.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "catalogue/driver_worker.h"
#include "catalogue/speakers.h"
#include "corekit/exceptions.h"
#include "corekit/format.h"
#include "corekit/service_lookup.h"
#include "corekit/utf8_string.h"
#include "tunewright/shared.h"
#include "ui/mapping_rules.h"
#include "ui/resource_ids.h"
#include "worker_client/pipe_io.h"

namespace lowpath::ui {

namespace {

constexpr UINT_PTR kTestSignalTimer = 1337;
constexpr UINT kTestSignalMs = 3000;
// As an amplitude factor, 10^(-15/20) = 0.1778.
constexpr float kTestSignalGain = 0.17782794f;  // -15 dB

// TrackPopupMenu returns 0 when the menu is closed without a choice, so the heading, which cannot
// be chosen, shares that number. Speaker i has the command 3 + i and has to stay last, as the
// range grows with the number of speakers.
enum MenuCommand : UINT { kMenuHeading = 0, kMenuNone = 1, kMenuPlay = 2, kMenuFirstSpeaker = 3 };

// Posted by the reading of the drivers when they are there.
constexpr UINT kDriversRead = WM_APP + 1;
// Posted by the channel list for a key that opens the menu, after the key's
// character: a menu that opened first would take that character as its choice.
constexpr UINT kOpenMenu = WM_APP + 2;
// The editor ends with it when the reading found no driver after it opened.
constexpr INT_PTR kNoDrivers = 3;
// How long the editor waits for the drivers before it opens without them.
constexpr DWORD kDriversWaitMs = 500;
constexpr const char* kReading = "Reading the drivers\xE2\x80\xA6";

void default_beep() {
  MessageBeep(MB_OK);
}

// The channel list's keys: Enter and Space open the focused row's menu, and
// Enter there is not the dialog's OK.
LRESULT CALLBACK channel_list_keys(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR editor) {
  switch (message) {
    case WM_GETDLGCODE: {
      const MSG* msg = reinterpret_cast<const MSG*>(lparam);
      LRESULT code = DefSubclassProc(list, message, wparam, lparam);
      if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      if (wparam != VK_RETURN && wparam != VK_SPACE) break;
      PostMessageW(list, kOpenMenu, 0, 0);
      return 0;
    case WM_CHAR:
      if (wparam == L' ' || wparam == L'\r') return 0;
      break;
    case kOpenMenu:
      reinterpret_cast<ChannelMappingEditor*>(editor)->menu_for_focused_row();
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(list, &channel_list_keys, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

}  // namespace

ChannelMappingEditor::ChannelMappingEditor(bool new_mapping, catalogue::ChannelMapping& record,
                                           const corekit::array<corekit::utf8_string>& taken)
    : new_mapping_(new_mapping), current_driver_(record.driver_guid), record_(record), taken_(taken) {}

// Returns what EndDialog was given: 1 from confirm, 2 from Cancel, kNoDrivers when the reading
// came back empty. The pointer is cast to DialogObject first, because it travels as a plain
// integer and must be the address of that base when it is turned back.
INT_PTR ChannelMappingEditor::run(HWND owner) {
  return DialogBoxParamW(component_module(), MAKEINTRESOURCEW(IDD_MAPPING_EDITOR), owner, &DialogObject::dialog_proc,
                         reinterpret_cast<LPARAM>(static_cast<DialogObject*>(this)));
}

// Callers use the position in the box as an index into drivers_, so the box has to keep the order
// in which show_drivers fills it. No selection gives nullopt.
std::optional<size_t> ChannelMappingEditor::driver_selection() const {
  LRESULT s = SendDlgItemMessageW(window_, IDC_DRIVER_BOX, CB_GETCURSEL, 0, 0);
  if (s == CB_ERR || s < 0) return std::nullopt;
  return static_cast<size_t>(s);
}

bool ChannelMappingEditor::handle(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) {
  switch (message) {
    case WM_INITDIALOG:
      initialise();
      result = TRUE;  // the dialog focuses the first control of the tab order, "OK"
      return true;
    case WM_DESTROY:
      tw_modal_dialog_leave(window_);
      if (reading_) reading_->stop();
      return false;
    case WM_TIMER:
      if (wparam != kTestSignalTimer) return false;
      test_signal_.reset();
      return true;
    case kDriversRead:
      if (reading_ && lparam == reinterpret_cast<LPARAM>(reading_.get())) take_reading();
      return true;
    case WM_SETCURSOR:
      if (drivers_taken_) return false;
      answer_busy_cursor(window_, result);
      return true;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wparam) != GetDlgItem(window_, IDC_CHANNEL_LIST)) return false;
      context_menu(lparam);
      return true;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->idFrom != IDC_CHANNEL_LIST || header->code != NM_CLICK) return false;
      DWORD position = GetMessagePos();
      show_channel_menu(reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem,
                        POINT{GET_X_LPARAM(position), GET_Y_LPARAM(position)});
      return true;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_DRIVER_BOX:
          if (HIWORD(wparam) != CBN_SELCHANGE) return false;
          user_chose_driver_ = true;
          refill(driver_selection());
          return true;
        case IDC_CONFIGURE:
          if (HIWORD(wparam) != BN_CLICKED) return false;
          configure();
          return true;
        case IDOK:
          confirm();
          return true;
        case IDCANCEL:
          EndDialog(window_, 2);
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

void ChannelMappingEditor::initialise() {
  if (hook_) hook_->hand_over(window_);
  tw_modal_dialog_enter(window_);
  HWND list = GetDlgItem(window_, IDC_CHANNEL_LIST);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0x10020, 0x10020);
  list_insert_column(list, 0, "Device channel", 85);
  list_insert_column(list, 1, "Format", 50);
  list_insert_column(list, 2, "Mapping", 85);
  SetWindowSubclass(list, &channel_list_keys, 0, reinterpret_cast<DWORD_PTR>(this));
  // Nothing to confirm or configure before the drivers are there.
  EnableWindow(GetDlgItem(window_, IDC_DRIVER_BOX), FALSE);
  EnableWindow(GetDlgItem(window_, IDC_CONFIGURE), FALSE);
  EnableWindow(GetDlgItem(window_, IDOK), FALSE);
  set_status(kReading);
  reading_->announce_to(window_, kDriversRead);
  // What was read before the announcement was set up.
  take_reading();
}

// The names first, then each driver as it is read: a driver that answers can
// be used while another is still being read.
void ChannelMappingEditor::take_reading() {
  if (!reading_->has_names()) return;
  std::vector<bool> read;
  corekit::array<catalogue::AsioDriverInfo> now = reading_->drivers_so_far(read);
  const bool finished = reading_->has_channels();
  if (!names_shown_) {
    if (now.empty()) {
      if (finished) EndDialog(window_, kNoDrivers);
      return;
    }
    names_shown_ = true;
    drivers_ = std::move(now);
    read_ = read;
    read_.resize(drivers_.size(), false);
    show_drivers();
  } else {
    HWND box = GetDlgItem(window_, IDC_DRIVER_BOX);
    const std::optional<size_t> selected = driver_selection();
    bool refill_selected = false;
    for (size_t k = 0; k < drivers_.size() && k < now.size() && k < read.size(); ++k) {
      if (!read[k] || read_[k]) continue;
      read_[k] = true;
      drivers_[k] = now[k];
      SendMessageW(box, CB_DELETESTRING, k, 0);
      tw_send_message_text(box, CB_INSERTSTRING, k, driver_caption(drivers_[k]).c_str());
      if (selected == k) {
        SendMessageW(box, CB_SETCURSEL, k, 0);
        refill_selected = true;
      }
    }
    if (new_mapping_ && !user_chose_driver_ && propose_driver()) refill_selected = true;
    if (refill_selected) refill(driver_selection());
  }
  if (finished && !drivers_taken_) {
    drivers_taken_ = true;
    end_busy_cursor(window_);
  }
  // The dialog gave the focus past the disabled OK, which is the first control.
  HWND ok = GetDlgItem(window_, IDOK);
  if (GetFocus() == GetDlgItem(window_, IDCANCEL) && IsWindowEnabled(ok) && !ok_focused_) {
    ok_focused_ = true;
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ok), TRUE);
  }
}

// A new mapping starts with the first driver read that works, until the user
// chooses one; true when the proposal changed.
bool ChannelMappingEditor::propose_driver() {
  const std::optional<size_t> selected = driver_selection();
  auto works = [&](size_t k) { return read_[k] && drivers_[k].problem.empty(); };
  if (selected && *selected < drivers_.size() && works(*selected)) return false;
  for (size_t k = 0; k < drivers_.size(); ++k) {
    if (!works(k)) continue;
    SendDlgItemMessageW(window_, IDC_DRIVER_BOX, CB_SETCURSEL, k, 0);
    return true;
  }
  if (selected) return false;
  SendDlgItemMessageW(window_, IDC_DRIVER_BOX, CB_SETCURSEL, 0, 0);
  return true;
}

void ChannelMappingEditor::show_drivers() {
  HWND box = GetDlgItem(window_, IDC_DRIVER_BOX);
  // Marked as the page's list marks them, once they are read.
  for (const catalogue::AsioDriverInfo& d : drivers_)
    tw_send_message_text(box, CB_ADDSTRING, 0, driver_caption(d).c_str());
  if (new_mapping_) {
    propose_driver();
    EnableWindow(box, TRUE);
  } else {
    for (size_t i = 0; i < drivers_.size(); ++i)
      if (drivers_[i].guid == record_.driver_guid) SendMessageW(box, CB_SETCURSEL, i, 0);
    EnableWindow(box, FALSE);
    current_driver_ = record_.driver_guid;
    current_bitness_ = catalogue::driver_bitness(record_.driver_guid, record_.driver_name);
  }
  refill(driver_selection());
  if (!new_mapping_) tw_set_dlg_item_text(window_, IDC_MAPPING_NAME, record_.name.c_str());
}

// A name the user typed stays when another driver is chosen; the one the
// editor proposed follows the driver.
void ChannelMappingEditor::propose_name(const catalogue::AsioDriverInfo& driver) {
  corekit::utf8_string shown;
  tw_get_dlg_item_text(window_, IDC_MAPPING_NAME, &shown);
  if (!blank_name(shown.c_str()) && shown != proposed_name_) return;
  proposed_name_ = free_mapping_name(driver.name.c_str(), taken_);
  tw_set_dlg_item_text(window_, IDC_MAPPING_NAME, proposed_name_.c_str());
}

void ChannelMappingEditor::set_status(const char* text) {
  tw_set_dlg_item_text(window_, IDC_EDITOR_STATUS, text);
  fit_status();
}

// A reason may take more lines than the line has room for: the line grows
// and OK and Cancel move down with the dialog's bottom, so that the whole
// reason shows; a shorter one gives the room back.
void ChannelMappingEditor::fit_status() {
  HWND status = GetDlgItem(window_, IDC_EDITOR_STATUS);
  if (!status_layout_) {
    StatusLayout base;
    GetWindowRect(window_, &base.dialog);
    GetWindowRect(status, &base.status);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&base.status), 2);
    for (int i : {0, 1}) {
      GetWindowRect(GetDlgItem(window_, i == 0 ? IDOK : IDCANCEL), &base.buttons[i]);
      MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&base.buttons[i]), 2);
    }
    status_layout_ = base;
  }
  const StatusLayout& base = *status_layout_;
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(status)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(status, text.data(), static_cast<int>(text.size()))));
  RECT needed{0, 0, base.status.right - base.status.left, 0};
  HDC dc = GetDC(status);
  HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old_font);
  ReleaseDC(status, dc);
  const int base_height = base.status.bottom - base.status.top;
  const int grow = std::max(0, static_cast<int>(needed.bottom - needed.top) - base_height);
  SetWindowPos(status, nullptr, 0, 0, base.status.right - base.status.left, base_height + grow,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int i : {0, 1})
    SetWindowPos(GetDlgItem(window_, i == 0 ? IDOK : IDCANCEL), nullptr, base.buttons[i].left,
                 base.buttons[i].top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(window_, nullptr, 0, 0, base.dialog.right - base.dialog.left,
               base.dialog.bottom - base.dialog.top + grow, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window_, nullptr, TRUE);
}

// OK only where there is a driver whose channels the map can be made for.
void ChannelMappingEditor::allow_changes(bool allowed) {
  HWND ok = GetDlgItem(window_, IDOK);
  if (!allowed && GetFocus() == ok)
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, IDCANCEL)), TRUE);
  EnableWindow(ok, allowed);
  SendDlgItemMessageW(window_, IDC_MAPPING_NAME, EM_SETREADONLY, !allowed && !new_mapping_, 0);
}

// Fills the list from the record alone: there are no device names for the captions and no formats,
// so the second column stays empty. channels_shown_ remains false, which keeps the channel menu
// shut over these rows.
void ChannelMappingEditor::show_stored_map() {
  HWND list = GetDlgItem(window_, IDC_CHANNEL_LIST);
  for (size_t k = 0; k < record_.channel_map.size(); ++k) {
    int32_t row = list_insert_item(list, static_cast<uint32_t>(k), channel_caption("", k).c_str());
    if (row >= 0) list_set_item_text(list, row, 2, catalogue::speaker_name(record_.channel_map[k]));
  }
}

void ChannelMappingEditor::refill(std::optional<size_t> selection) {
  HWND list = GetDlgItem(window_, IDC_CHANNEL_LIST);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  channels_shown_ = false;
  const bool chosen = selection && *selection < drivers_.size();
  EnableWindow(GetDlgItem(window_, IDC_CONFIGURE), chosen);
  if (!chosen) {
    // Only an edited mapping has no driver: its own is not installed.
    corekit::utf8_string line;
    if (record_.driver_name.empty()) {
      line = "The driver of this mapping is not installed: install it again, or remove the mapping.";
    } else {
      line = "The driver \"";
      line += record_.driver_name;
      line += "\" of this mapping is not installed: install it again, or remove the mapping.";
    }
    set_status(line.c_str());
    show_stored_map();
    allow_changes(false);
    return;
  }
  const catalogue::AsioDriverInfo& d = drivers_[*selection];
  if (new_mapping_) propose_name(d);
  current_driver_ = d.guid;
  current_bitness_ = d.bitness;
  if (*selection >= read_.size() || !read_[*selection]) {
    set_status(kReading);
    if (!new_mapping_) show_stored_map();
    allow_changes(false);
    return;
  }
  if (!d.problem.empty()) {
    // The map is kept for when the driver works again.
    set_status(channels_problem_line(d).c_str());
    if (!new_mapping_) show_stored_map();
    allow_changes(false);
    return;
  }
  set_status("");
  allow_changes(true);
  try {
    fit_channel_map(record_.channel_map, d.channels.size());
    if (new_mapping_) first_assignment(d.channels, record_.channel_map);
    for (size_t k = 0; k < d.channels.size(); ++k) {
      int32_t row =
          list_insert_item(list, static_cast<uint32_t>(k), channel_caption(d.channels[k].name.c_str(), k).c_str());
      if (row < 0) continue;
      list_set_item_text(list, row, 1, format_name(d.channels[k].sample_type));
      list_set_item_text(list, row, 2, catalogue::speaker_name(record_.channel_map[k]));
    }
    channels_shown_ = true;
    // The keyboard starts on the first row.
    if (!d.channels.empty()) ListView_SetItemState(list, 0, LVIS_FOCUSED, LVIS_FOCUSED);
  } catch (const std::bad_alloc&) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  }
}

// Takes the focused row, or failing that the first selected one. Without either, or without a
// rectangle for it, no menu opens.
void ChannelMappingEditor::menu_for_focused_row() {
  HWND list = GetDlgItem(window_, IDC_CHANNEL_LIST);
  int row = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
  if (row < 0) row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
  // LVM_GETITEMRECT reads from the left field which part of the item is wanted, then overwrites
  // the structure with the rectangle.
  RECT r{LVIR_BOUNDS};
  if (row < 0 || !SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r))) return;
  // Under the row, where the keyboard user looks.
  POINT at{r.left, r.bottom};
  // The rectangle is relative to the list, while the popup menu is placed in screen coordinates.
  ClientToScreen(list, &at);
  show_channel_menu(row, at);
}

void ChannelMappingEditor::context_menu(LPARAM position) {
  // A position of -1 means that the keyboard asked for the menu, so there is no mouse point to
  // test.
  if (position == -1) {
    menu_for_focused_row();
    return;
  }
  HWND list = GetDlgItem(window_, IDC_CHANNEL_LIST);
  POINT at{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
  LVHITTESTINFO hit{};
  // Two points are kept: the hit test needs one relative to the list, and the menu opens at the
  // screen point. The sub-item test finds the row under any column and gives -1 where there is
  // none.
  hit.pt = at;
  ScreenToClient(list, &hit.pt);
  int row = static_cast<int>(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  show_channel_menu(row, at);
}

void ChannelMappingEditor::show_channel_menu(int row, POINT at) {
  if (!channels_shown_ || row < 0 || static_cast<size_t>(row) >= record_.channel_map.size()) return;
  corekit::win::unique_menu menu(CreatePopupMenu());
  if (!menu.get()) corekit::throw_last_error();
  tw_append_menu(menu.get(), MF_STRING, kMenuPlay, "Play test signal");
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  tw_append_menu(menu.get(), MF_STRING | MF_DISABLED, kMenuHeading, "Channel mapping:");
  tw_append_menu(menu.get(), MF_STRING, kMenuNone, catalogue::speaker_name(catalogue::SPEAKER_NONE));
  for (uint32_t i = 0; i < catalogue::kSpeakerCount; ++i)
    tw_append_menu(menu.get(), MF_STRING, kMenuFirstSpeaker + i, catalogue::speaker_name(i));
  auto command = static_cast<UINT>(
      TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x,
                     at.y, 0, window_, nullptr));
  if (command == kMenuNone ||
      (command >= kMenuFirstSpeaker && command < kMenuFirstSpeaker + catalogue::kSpeakerCount)) {
    uint32_t speaker = command == kMenuNone ? catalogue::SPEAKER_NONE : command - kMenuFirstSpeaker;
    record_.channel_map[row] = speaker;
    list_set_item_text(GetDlgItem(window_, IDC_CHANNEL_LIST), row, 2, catalogue::speaker_name(speaker));
  } else if (command == kMenuPlay) {
    play_test_signal(static_cast<uint32_t>(row));
  }
}

// Plays on one device channel through a worker of its own, apart from those used for control
// panels. The order is fixed: open the driver, set up the signal, lower the volume, start. A
// failure at any of these steps ends in a beep and no signal.
void ChannelMappingEditor::play_test_signal(uint32_t channel) {
  // The old worker goes first, so that two signals never play at once.
  test_signal_.reset();
  try {
    // Held in a local until it is ready, so a failure while opening or setting up ends this worker
    // on the way out and leaves test_signal_ empty.
    TestSignalRef signal(
        new TestSignal(worker_settings(current_bitness_, worker_client::WorkerProcess::Kind::playback)));
    worker_client::NeverAbortSignal abort;
    open_driver(signal->worker, current_driver_, abort);
    setup_test_signal(signal->worker, channel, abort);
    try {
      set_volume(signal->worker, kTestSignalGain, abort);
    } catch (const worker_client::WorkerProcess::failure&) {
      // A worker that cannot soften the signal still plays it.
    }
    // Handed over before the start, so that the timer has something to end and the handler below
    // also covers a failure of the start or of the timer.
    test_signal_ = std::move(signal);
    start_playback(test_signal_->worker, abort);
    // Setting a timer with the same number replaces the running one, so a second signal gets its
    // full 3000 ms and not the rest of the first one's time.
    if (!SetTimer(window_, kTestSignalTimer, kTestSignalMs, nullptr)) corekit::throw_last_error();
  } catch (const std::exception&) {
    test_signal_.reset();
    default_beep();
  }
}

void ChannelMappingEditor::configure() {
  std::optional<size_t> s = driver_selection();
  if (!s || *s >= drivers_.size()) return;
  open_control_panel(*workers_, drivers_[*s], control_panel_pending_);
}

void ChannelMappingEditor::confirm() {
  std::optional<size_t> s = driver_selection();
  // Enter presses OK also when it is disabled.
  if (!s || *s >= drivers_.size() || !IsWindowEnabled(GetDlgItem(window_, IDOK))) {
    default_beep();
    return;
  }
  bool any_mapped = false;
  for (uint32_t entry : record_.channel_map) any_mapped = any_mapped || entry != catalogue::SPEAKER_NONE;
  if (!any_mapped) {
    MessageBoxW(window_, L"No channels mapped.", L"ASIO Channel Mapping Editor", MB_OK);
    return;
  }
  corekit::utf8_string name;
  tw_get_dlg_item_text(window_, IDC_MAPPING_NAME, &name);
  if (blank_name(name.c_str())) {
    refuse_name("A mapping needs a name: type one.");
    return;
  }
  if (const char* existing = device_named(name.c_str())) {
    corekit::utf8_string line("Another output device is named \"");
    line += existing;
    line += "\": choose another name.";
    refuse_name(line.c_str());
    return;
  }
  record_.driver_guid = drivers_[*s].guid;
  record_.name = name;
  EndDialog(window_, 1);
}

void ChannelMappingEditor::refuse_name(const char* line) {
  set_status(line);
  HWND field = GetDlgItem(window_, IDC_MAPPING_NAME);
  SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
  SendMessageW(field, EM_SETSEL, 0, -1);
}

// The other mappings and the drivers are output devices too.
const char* ChannelMappingEditor::device_named(const char* name) const {
  if (const corekit::utf8_string* mapping = taken_name(name, taken_)) return mapping->c_str();
  for (const catalogue::AsioDriverInfo& d : drivers_)
    if (corekit::equal_ascii_nocase(d.name.c_str(), name)) return d.name.c_str();
  return nullptr;
}

// The flag belongs to the caller and has to outlive the call, since the request for a second panel
// arrives from inside the first one.
void open_control_panel(DialogWorkers& workers, const catalogue::AsioDriverInfo& driver, bool& pending) {
  // The request pumps messages while it waits: a second request must not
  // start a second exchange on the same worker.
  if (pending) {
    default_beep();
    return;
  }
  pending = true;
  try {
    worker_client::WorkerProcess& worker = workers.of(driver.bitness);
    // The subject turns up in the report when this worker has to be terminated, as in "(the worker
    // of the ASIO driver "X")".
    worker.set_subject("the ASIO driver \"" + std::string(driver.name.c_str()) + "\"");
    request_control_panel(worker, driver.guid);
  } catch (const std::exception& e) {
    // Cleared on the failing way out too, and before the popup: a flag left set would turn each
    // later request into a beep.
    pending = false;
    corekit::show_popup(e.what());
    return;
  }
  pending = false;
}

bool run_channel_mapping_editor(HWND owner, bool new_mapping, catalogue::ChannelMapping& record,
                                const corekit::array<corekit::utf8_string>& taken) {
  try {
    ChannelMappingEditor editor(new_mapping, record, taken);
    editor.reading_ = DriverReading::start(DriverReading::Kind::editor);
    editor.workers_.emplace();
    editor.hook_.emplace();
    // Drivers that answer at once are there when the editor opens.
    const bool none = editor.reading_->wait(kDriversWaitMs) && editor.reading_->channels().empty();
    bool confirmed = false;
    INT_PTR end = kNoDrivers;
    if (!none) end = editor.run(owner);
    if (end == kNoDrivers) MessageBoxW(owner, L"No ASIO drivers found.", L"Information", MB_OK);
    confirmed = end == 1;
    editor.hook_.reset();
    editor.workers_.reset();
    editor.test_signal_.reset();
    editor.drivers_.clear();
    return confirmed;
  } catch (const std::exception& e) {
    std::string text = std::string("ASIO configuration failure: ") + e.what();
    corekit::show_popup(text.c_str());
    return false;
  }
}

}  // namespace lowpath::ui
