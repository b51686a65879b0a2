// The channel mapping editor: refill with the first assignment, the channel
// menu, the test signal and its timer, and Confirm.
#include "ui/channel_mapping_editor.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "catalogue/driver_worker.h"
#include "catalogue/speakers.h"
#include "corekit/exceptions.h"
#include "corekit/service_lookup.h"
#include "corekit/utf8_string.h"
#include "tunewright/shared.h"
#include "ui/mapping_rules.h"
#include "ui/resource_ids.h"
#include "worker_client/pipe_io.h"

namespace lowpath {

namespace {

constexpr UINT_PTR kTestSignalTimer = 1337;
constexpr UINT kTestSignalMs = 3000;
constexpr float kTestSignalGain = 0.17782794f;  // -15 dB
constexpr uint32_t kSpeakerCount = 18;

enum MenuCommand : UINT { kMenuHeading = 0, kMenuNone = 1, kMenuPlay = 2, kMenuFirstSpeaker = 3 };

void default_beep() {
  MessageBeep(MB_OK);
}

}  // namespace

ChannelMappingEditor::ChannelMappingEditor(bool new_mapping, ChannelMapping& record)
    : new_mapping_(new_mapping), current_driver_(record.driver_guid), record_(record) {}

bool ChannelMappingEditor::run(HWND owner) {
  return DialogBoxParamW(component_module(), MAKEINTRESOURCEW(IDD_MAPPING_EDITOR), owner, &DialogObject::dialog_proc,
                         reinterpret_cast<LPARAM>(static_cast<DialogObject*>(this))) == 1;
}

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
      return false;
    case WM_TIMER:
      if (wparam != kTestSignalTimer) return false;
      test_signal_.reset();
      return true;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->idFrom != IDC_CHANNEL_LIST || header->code != NM_CLICK) return false;
      show_channel_menu(reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem);
      return true;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_DRIVER_BOX:
          if (HIWORD(wparam) != CBN_SELCHANGE) return false;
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
  HWND box = GetDlgItem(window_, IDC_DRIVER_BOX);
  for (const AsioDriverInfo& d : drivers_) tw_send_message_text(box, CB_ADDSTRING, 0, d.name.c_str());
  if (new_mapping_) {
    current_driver_ = drivers_[0].guid;
    current_bitness_ = drivers_[0].bitness;
    SendMessageW(box, CB_SETCURSEL, 0, 0);
  } else {
    for (size_t i = 0; i < drivers_.size(); ++i)
      if (drivers_[i].guid == record_.driver_guid) SendMessageW(box, CB_SETCURSEL, i, 0);
    EnableWindow(box, FALSE);
    current_driver_ = record_.driver_guid;
    current_bitness_ = driver_bitness(record_.driver_guid, record_.driver_name);
  }
  refill(driver_selection());
  if (!new_mapping_) tw_set_dlg_item_text(window_, IDC_MAPPING_NAME, record_.name.c_str());
}

void ChannelMappingEditor::refill(std::optional<size_t> selection) {
  HWND list = GetDlgItem(window_, IDC_CHANNEL_LIST);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  if (!selection || *selection >= drivers_.size()) return;
  const AsioDriverInfo& d = drivers_[*selection];
  tw_set_dlg_item_text(window_, IDC_MAPPING_NAME, default_mapping_name(d.name.c_str()).c_str());
  current_driver_ = d.guid;
  current_bitness_ = d.bitness;
  try {
    fit_channel_map(record_.channel_map, d.channels.size());
    if (new_mapping_) first_assignment(d.channels, record_.channel_map);
    for (size_t k = 0; k < d.channels.size(); ++k) {
      int32_t row =
          list_insert_item(list, static_cast<uint32_t>(k), channel_caption(d.channels[k].name.c_str(), k).c_str());
      if (row < 0) continue;
      list_set_item_text(list, row, 1, format_name(d.channels[k].sample_type));
      list_set_item_text(list, row, 2, speaker_name(record_.channel_map[k]));
    }
  } catch (const std::bad_alloc&) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  }
}

void ChannelMappingEditor::show_channel_menu(int row) {
  if (row < 0 || static_cast<size_t>(row) >= record_.channel_map.size()) return;
  DWORD position = GetMessagePos();
  corekit::unique_menu menu(CreatePopupMenu());
  if (!menu.get()) corekit::throw_last_error();
  tw_append_menu(menu.get(), MF_STRING, kMenuPlay, "Play test signal");
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  tw_append_menu(menu.get(), MF_STRING | MF_DISABLED, kMenuHeading, "Channel mapping:");
  tw_append_menu(menu.get(), MF_STRING, kMenuNone, speaker_name(SPEAKER_NONE));
  for (uint32_t i = 0; i < kSpeakerCount; ++i)
    tw_append_menu(menu.get(), MF_STRING, kMenuFirstSpeaker + i, speaker_name(i));
  auto command = static_cast<UINT>(
      TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                     GET_X_LPARAM(position), GET_Y_LPARAM(position), 0, window_, nullptr));
  if (command == kMenuNone || (command >= kMenuFirstSpeaker && command < kMenuFirstSpeaker + kSpeakerCount)) {
    uint32_t speaker = command == kMenuNone ? SPEAKER_NONE : command - kMenuFirstSpeaker;
    record_.channel_map[row] = speaker;
    list_set_item_text(GetDlgItem(window_, IDC_CHANNEL_LIST), row, 2, speaker_name(speaker));
  } else if (command == kMenuPlay) {
    play_test_signal(static_cast<uint32_t>(row));
  }
}

void ChannelMappingEditor::play_test_signal(uint32_t channel) {
  // The old worker goes first, so that two signals never play at once.
  test_signal_.reset();
  try {
    TestSignalRef signal(new TestSignal(worker_settings(current_bitness_, WorkerProcess::Kind::playback)));
    NeverAbortSignal abort;
    open_driver(signal->worker, current_driver_, abort);
    setup_test_signal(signal->worker, channel, abort);
    try {
      set_volume(signal->worker, kTestSignalGain, abort);
    } catch (const WorkerProcess::failure&) {
      // A worker that cannot soften the signal still plays it.
    }
    test_signal_ = std::move(signal);
    start_playback(test_signal_->worker, abort);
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
  if (!s || *s >= drivers_.size()) {
    default_beep();
    return;
  }
  bool any_mapped = false;
  for (uint32_t entry : record_.channel_map) any_mapped = any_mapped || entry != SPEAKER_NONE;
  if (!any_mapped) {
    MessageBoxW(window_, L"No channels mapped.", L"ASIO Channel Mapping Editor", MB_OK);
    return;
  }
  record_.driver_guid = drivers_[*s].guid;
  corekit::utf8_string name;
  tw_get_dlg_item_text(window_, IDC_MAPPING_NAME, &name);
  record_.name = name;
  EndDialog(window_, 1);
}

void open_control_panel(DialogWorkers& workers, const AsioDriverInfo& driver, bool& pending) {
  // The request pumps messages while it waits: a second request must not
  // start a second exchange on the same worker.
  if (pending) {
    default_beep();
    return;
  }
  pending = true;
  try {
    WorkerProcess& worker = workers.of(driver.bitness);
    worker.set_subject("the ASIO driver \"" + std::string(driver.name.c_str()) + "\"");
    request_control_panel(worker, driver.guid);
  } catch (const std::exception& e) {
    pending = false;
    show_popup(e.what());
    return;
  }
  pending = false;
}

bool run_channel_mapping_editor(HWND owner, bool new_mapping, ChannelMapping& record) {
  try {
    ChannelMappingEditor editor(new_mapping, record);
    editor.drivers_ = enumerate_drivers(true);
    editor.workers_.emplace();
    editor.hook_.emplace();
    bool confirmed = false;
    if (editor.drivers_.empty())
      MessageBoxW(owner, L"No ASIO drivers found.", L"Information", MB_OK);
    else
      confirmed = editor.run(owner);
    editor.hook_.reset();
    editor.workers_.reset();
    editor.test_signal_.reset();
    editor.drivers_.clear();
    return confirmed;
  } catch (const std::exception& e) {
    std::string text = std::string("ASIO configuration failure: ") + e.what();
    show_popup(text.c_str());
    return false;
  }
}

}  // namespace lowpath
